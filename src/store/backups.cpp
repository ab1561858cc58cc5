// Local backups: moving a world aside under a dated label, listing and pruning.
#include "store/backups.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "core/errors.h"
#include "core/locations.h"
#include "core/log.h"
#include "store/content.h"
#include "store/file_hash.h"
#include "store/file_ops.h"
#include "store/folder_tree.h"
#include "store/install.h"
#include "store/install_undo.h"
#include "store/name_fold.h"
#include "store/os_fs.h"

namespace brm::local {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool exists_any(const fs::path& p) {
    std::error_code ec;
    return os::kind_of(p, ec) != os::Kind::none;
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return os::kind_of(p, ec) == os::Kind::folder;
}

// Whether two regular files hold the same bytes, both read afresh.
bool same_file(const fs::path& a, const fs::path& b) {
    if (!is_regular(b))
        return false;
    os::FileStat sa, sb;
    const std::string da = sha256_file_stat(a, false, sa);
    const std::string db = sha256_file_stat(b, false, sb);
    return sa.size == sb.size && da == db;
}

// Whether every file of the folder `item` that is not a minimap cache lies identical at the
// same place below `target`.
bool folder_covered(const fs::path& item, const fs::path& target) {
    if (!is_folder(target))
        return false;
    for (const FoundFile& f : list_files(item)) {
        if (!is_excluded(f.rel) && !same_file(f.path, target / config::utf8_path(f.rel)))
            return false;
    }
    return true;
}

// Deleting an item instead of moving it is only safe when what it holds is already there.
bool all_taken_items_identical(const std::vector<WorldItem>& items, const fs::path& bdir,
                               const std::string& name, const std::string& label) {
    for (const WorldItem& item : items) {
        const fs::path target = _backup_target(bdir, name, item, label);
        if (!exists_any(target))
            continue;
        const bool same =
            item.is_dir ? folder_covered(item.path, target) : same_file(item.path, target);
        if (!same)
            return false;
    }
    return true;
}

// Step 6: the first label whose names are all free, or whose backup already holds this very
// world (then the world's items are deleted rather than stored twice).
std::string choose_label(const std::vector<WorldItem>& items, const fs::path& bdir,
                         const std::string& name, const std::string& stamp,
                         const std::optional<std::string>& fingerprint) {
    std::string label = stamp;
    for (int counter = 2;; ++counter) {
        const bool taken = std::any_of(items.begin(), items.end(), [&](const WorldItem& item) {
            return exists_any(_backup_target(bdir, name, item, label));
        });
        if (!taken)
            return label;
        if (fingerprint) {
            const auto there = _content(bdir, name + "_" + label);
            if (there && _measure(there->files, false).sha256 == *fingerprint &&
                all_taken_items_identical(items, bdir, name, label)) {
                return label;
            }
        }
        label = stamp + "_" + std::to_string(counter);
    }
}

// Parses "{name}_{8 digits}_{6 digits}[_{digits}][.db]" (name without regard to letter case);
// on a match gives the label, the prefix as spelled and whether ".db" followed.
struct BackupName {
    std::string label;
    std::string prefix;
    bool db = false;
};

bool all_digits(std::string_view s, std::size_t from, std::size_t n) {
    if (from + n > s.size())
        return false;
    for (std::size_t i = from; i < from + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
    }
    return true;
}

std::optional<BackupName> parse_backup_name(std::string_view entry, const std::string& name) {
    const auto after_name = match_prefix_ignoring_case(entry, name);
    if (!after_name)
        return std::nullopt;
    std::size_t i = *after_name;
    if (i >= entry.size() || entry[i] != '_')
        return std::nullopt;
    const std::size_t label_start = ++i;
    if (!all_digits(entry, i, 8) || i + 8 >= entry.size() || entry[i + 8] != '_' ||
        !all_digits(entry, i + 9, 6)) {
        return std::nullopt;
    }
    i += 15;
    if (i < entry.size() && entry[i] == '_') {
        std::size_t j = i + 1;
        while (j < entry.size() && entry[j] >= '0' && entry[j] <= '9')
            ++j;
        if (j == i + 1)
            return std::nullopt;
        i = j;
    }
    BackupName out;
    out.label = std::string(entry.substr(label_start, i - label_start));
    out.prefix = std::string(entry.substr(0, i));
    const std::string_view rest = entry.substr(i);
    if (rest.empty())
        return out;
    if (rest.size() == 3 && rest[0] == '.' && (rest[1] == 'd' || rest[1] == 'D') &&
        (rest[2] == 'b' || rest[2] == 'B')) {
        out.db = true;
        return out;
    }
    return std::nullopt;
}

std::uint64_t content_size(const ContentList& files) {
    std::uint64_t total = 0;
    for (const ContentFile& f : files)
        total += os::stat_file(f.path).size;
    return total;
}

fs::path pin_path(const fs::path& bdir, const std::string& prefix) {
    return bdir / config::utf8_path(prefix + PIN_SUFFIX);
}

void delete_backup(const fs::path& bdir, const Backup& b) {
    _remove(bdir / config::utf8_path(b.prefix));
    for (std::string_view ext : LEGACY_EXTS) {
        _remove(bdir / config::utf8_path(b.prefix + std::string(ext)));
    }
    log::get("brm.local")->info("backup viejo borrado: {}", b.prefix);
}

// Pruning that never deletes the backup just made under `keep_label`: the world that was just
// moved aside may be older than the kept ones, and deleting it would lose it.
void prune(const config::Config& cfg, const std::string& name,
           const std::optional<std::string>& keep_label) {
    const int keep = cfg.keep_local_backups();
    if (keep <= 0)
        return;
    std::vector<Backup> all = list_backups(cfg, name);
    std::erase_if(all, [](const Backup& b) { return b.pinned; });
    if (all.size() <= static_cast<std::size_t>(keep))
        return;
    std::vector<Backup> doomed(all.begin() + keep, all.end());
    if (keep_label) {
        auto it = std::find_if(doomed.begin(), doomed.end(),
                               [&](const Backup& b) { return b.label == *keep_label; });
        if (it != doomed.end()) {
            doomed.erase(it);
            doomed.insert(doomed.begin(), all[keep - 1]);
        }
    }
    const fs::path bdir = cfg.backup_path();
    for (const Backup& b : doomed)
        delete_backup(bdir, b);
}

// Inside a handler of a backup that failed once items began to move: puts them back (their
// backup stays) and lets the error go on; when that fails too, the record stays for the next
// start and the error says where the moved items are.
[[noreturn]] void put_back(const InstallRecord& rec, const fs::path& record) {
    undo_after_failure(rec, record,
                       "No se pudo hacer el backup de «" + rec.name +
                           "» ni volver a dejarlo como estaba. Lo ya movido está en el backup «" +
                           rec.name + "_" + rec.label.value_or("") + "» de «" +
                           path_text(rec.backups) + "».",
                       "backup");
    throw;
}

}  // namespace

std::vector<WorldItem> _present(const fs::path& worlds, const std::string& name) {
    std::vector<WorldItem> items;
    const fs::path folder = worlds / config::utf8_path(name);
    if (is_folder(folder))
        items.push_back({folder, "", true});
    for (std::string_view ext : LEGACY_EXTS) {
        const fs::path file = worlds / config::utf8_path(name + std::string(ext));
        if (is_regular(file)) {
            items.push_back({file, std::string(ext), false});
        }
    }
    return items;
}

fs::path _backup_target(const fs::path& backup_dir, const std::string& name, const WorldItem& item,
                        const std::string& label) {
    return backup_dir / config::utf8_path(name + "_" + label + item.suffix);
}

std::int64_t _newest_mtime(const WorldItem& item) {
    if (!item.is_dir)
        return os::stat_file(item.path).mtime_ns;
    std::optional<std::int64_t> newest;
    for (const FoundFile& f : list_files(item.path)) {
        const std::int64_t t = os::stat_file(f.path).mtime_ns;
        newest = newest ? std::max(*newest, t) : t;
    }
    return newest ? *newest : os::stat_file(item.path).mtime_ns;
}

void _remove(const fs::path& path) {
    std::error_code ec;
    os::remove_tree(path, ec);
    throw_if(ec, "No se pudo borrar", path);
}

std::optional<std::string> backup(const config::Config& cfg, const std::string& name) {
    check_world_name(name);
    repair_interrupted_install(cfg);
    const fs::path worlds = cfg.worlds_path();
    const fs::path record = _install_record_path(cfg);
    InstallRecord rec{
        name,         "",    worlds, cfg.backup_path(), suffixes_of(_present(worlds, name)),
        std::nullopt, false, true};
    bool recorded = false;
    try {
        return _backup(
            cfg, name,
            [&](const std::string& chosen) {
                rec.label = chosen;
                write_install_record(record, rec);
                recorded = true;
            },
            [&] {
                // Every item is in the backup: nothing is left to settle, pruning aside.
                _remove(record);
                recorded = false;
            });
    } catch (...) {
        if (!recorded)
            throw;
        put_back(rec, record);
    }
}

std::optional<std::string> _backup(const config::Config& cfg, const std::string& name,
                                   const std::function<void(const std::string&)>& chosen,
                                   const std::function<void()>& moved) {
    check_world_name(name);
    const fs::path worlds = cfg.worlds_path();
    const std::vector<WorldItem> items = _present(worlds, name);
    if (items.empty())
        return std::nullopt;

    std::optional<std::string> fingerprint;
    std::int64_t newest_ns = 0;
    if (const auto content = _content(worlds, name)) {
        const Measure m = _measure(content->files, false);
        fingerprint = m.sha256;
        newest_ns = m.mtime_ns;
    } else {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::int64_t t = _newest_mtime(items[i]);
            newest_ns = i == 0 ? t : std::max(newest_ns, t);
        }
    }
    const std::string stamp = stamp_of(floor_div(newest_ns, 1'000'000'000));

    const fs::path bdir = cfg.backup_path();
    make_folders(bdir);
    const std::string label = choose_label(items, bdir, name, stamp, fingerprint);
    if (chosen)
        chosen(label);
    for (const WorldItem& item : items) {
        const fs::path target = _backup_target(bdir, name, item, label);
        if (exists_any(target)) {
            _remove(item.path);
        } else {
            move_path(item.path, target);
        }
    }
    if (moved)
        moved();
    log::get("brm.local")->info("backup de {} -> {}_{}", name, name, label);
    prune(cfg, name, label);
    return label;
}

std::vector<Backup> list_backups(const config::Config& cfg, const std::string& name) {
    check_world_name(name);
    const fs::path bdir = cfg.backup_path();
    // The backup folder itself may be a link to another place.
    try {
        if (!os::stat_file(bdir).folder)
            return {};
    } catch (const FsError&) {
        return {};
    }
    std::map<std::string, Backup> by_label;
    std::error_code ec;
    const std::vector<os::Entry> entries = os::list_folder(bdir, ec);
    throw_if(ec, "No se pudo leer la carpeta", bdir);
    for (const os::Entry& e : entries) {
        const auto parsed = parse_backup_name(path_text(e.path.filename()), name);
        if (!parsed)
            continue;
        const fs::path& entry = e.path;
        // A fresh status call: an entry that vanished since the listing is an error, not a skip.
        const os::Kind kind = os::kind_of(entry, ec);
        if (!ec && kind == os::Kind::none)
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        throw_if(ec, "No se pudo leer el estado de", entry);
        std::string format;
        if (!parsed->db && kind == os::Kind::folder) {
            format = FORMAT_FOLDER;
        } else if (parsed->db && kind == os::Kind::file) {
            format = FORMAT_LEGACY;
        } else {
            continue;
        }
        const auto content = _content(bdir, parsed->prefix);
        if (!content || content->format != format)
            continue;
        auto kept = by_label.find(parsed->label);
        if (kept != by_label.end() && kept->second.format == FORMAT_FOLDER)
            continue;
        by_label[parsed->label] = Backup{parsed->label, parsed->prefix, format,
                                         content_size(content->files),
                                         is_regular(pin_path(bdir, parsed->prefix))};
    }
    std::vector<Backup> out;
    out.reserve(by_label.size());
    // The map is ordered by label text ascending; newest first is the reverse.
    for (auto r = by_label.rbegin(); r != by_label.rend(); ++r)
        out.push_back(std::move(r->second));
    return out;
}

void prune_backups(const config::Config& cfg, const std::string& name) {
    prune(cfg, name, std::nullopt);
}

void _prune_keeping(const config::Config& cfg, const std::string& name,
                    const std::string& keep_label) {
    prune(cfg, name, keep_label);
}

void finish_backup(const fs::path& worlds, const fs::path& bdir, const std::string& name,
                   const std::vector<std::string>& suffixes, const std::string& label) {
    check_world_name(name);
    for (const std::string& suffix : suffixes) {
        const WorldItem item{worlds / config::utf8_path(name + suffix), suffix, suffix.empty()};
        std::error_code ec;
        const os::Kind kind = os::kind_of(item.path, ec);
        if (kind != (item.is_dir ? os::Kind::folder : os::Kind::file))
            continue;  // moved before the kill
        const fs::path target = _backup_target(bdir, name, item, label);
        if (!exists_any(target)) {
            move_path(item.path, target);
            continue;
        }
        // A name only ever holds a whole item: what is left here is a copy, or a deletion cut
        // short. Anything else was written after the kill and is the player's.
        const bool covered =
            item.is_dir ? folder_covered(item.path, target) : same_file(item.path, target);
        if (covered) {
            _remove(item.path);
        } else {
            log::get("brm.local")
                ->warn("«{}» cambió tras un backup interrumpido; se deja donde está.",
                       path_text(item.path));
        }
    }
}

void set_pinned(const config::Config& cfg, const Backup& saved, bool pinned) {
    const fs::path marker = pin_path(cfg.backup_path(), saved.prefix);
    if (!pinned) {
        _remove(marker);
    } else if (!is_regular(marker)) {
        try {
            os::OutputFile(marker).close();
        } catch (const FsError&) {
            throw FsError("No se pudo marcar el backup " + saved.prefix + " para conservarlo.",
                          marker);
        }
    }
    log::get("brm.local")->info("backup {} {}", saved.prefix,
                                pinned ? "marcado para conservar" : "ya no se conserva siempre");
}

std::string backup_display_name(const Backup& saved) {
    return saved.format == FORMAT_FOLDER ? saved.prefix + "\\" : saved.prefix + ".db / .fwl";
}

}  // namespace brm::local
