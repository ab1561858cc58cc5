#include "store/archive.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/errors.h"
#include "core/locations.h"
#include "core/log.h"
#include "core/sha256.h"
#include "core/text.h"
#include "store/binary_file.h"
#include "store/content.h"
#include "store/file_ops.h"
#include "store/folder_tree.h"
#include "store/os_fs.h"
#include "store/work_pool.h"
#include "store/zip_reader.h"
#include "store/zip_writer.h"

namespace brm::local {

namespace {

constexpr std::size_t CHUNK = 1 << 20;

// The caller's progress callback and cancel flag, reached from any thread: the callback is
// called under a lock with a count that never goes back, and the flag is read between chunks.
class Hooks {
public:
    Hooks(const ArchiveProgress& progress, const std::atomic<bool>* cancel)
        : progress_(progress), cancel_(cancel) {}

    // Reports `done` of `total` bytes and stops with ArchiveCancelled once cancelled.
    void step(std::uint64_t done, std::uint64_t total) {
        if (cancel_ != nullptr && cancel_->load())
            throw ArchiveCancelled("Operación cancelada.");
        if (!progress_)
            return;
        std::lock_guard lock(mutex_);
        if (done < last_)
            return;
        last_ = done;
        progress_(done, total);
    }

private:
    const ArchiveProgress& progress_;
    const std::atomic<bool>* cancel_;
    std::mutex mutex_;
    std::uint64_t last_ = 0;
};

// Packs `files` into a new archive at `zip`, each file read once; returns the archive's size
// and the (name, count, digest) of the bytes packed.
std::uint64_t pack(const ContentList& files, const fs::path& zip, std::vector<ManifestEntry>& kept,
                   Hooks&& hooks) {
    std::uint64_t total = 0, done = 0;
    for (const auto& f : files) {
        try {
            total += os::stat_file(f.path).size;  // an estimate: a file read below may grow
        } catch (const FsError&) {
            // Reading it below tells what is wrong.
        }
    }
    ZipWriter writer(zip);
    std::vector<char> buf(CHUNK);
    for (const auto& f : files) {
        writer.begin_entry(f.name);
        // Unbuffered: each chunk is one read straight into `buf`, with no stream to set up.
        os::InputFile in(f.path);
        Sha256 sha;
        std::uint64_t count = 0;
        while (std::size_t n = in.read(buf.data(), buf.size())) {
            sha.update(buf.data(), n);
            writer.write(buf.data(), n);
            count += n;
            done += n;
            hooks.step(done, std::max(done, total));
        }
        writer.end_entry();
        kept.push_back({f.name, count, sha.hex()});
    }
    return writer.finish();
}

// ---- unpacking ---------------------------------------------------------------------------

// The name for messages: control characters shown as U+FFFD.
std::string shown(std::string_view name) {
    std::string out;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += "\xEF\xBF\xBD";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool only_dots_and_spaces(std::string_view part) {
    return part.find_first_not_of(". ") == std::string_view::npos;
}

#ifdef _WIN32
// CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension, name devices on Windows.
bool is_device_name(std::string_view part) {
    std::string stem(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    stem = ascii_upper(std::move(stem));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL")
        return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}
#endif

// The components of a file entry's name (already cut at NUL, "\" turned into "/"), or nullopt
// when the name is refused.
std::optional<std::vector<std::string>> components(std::string_view taken, bool valid_utf8) {
    if (!valid_utf8 || taken.starts_with('/') || taken.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    for (char c : taken) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return std::nullopt;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= taken.size()) {
        std::size_t end = std::min(taken.find('/', start), taken.size());
        std::string_view part = taken.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            continue;
        // ".." climbs; on Windows "... " and ".. " are trimmed into ".." or nothing as well.
        if (only_dots_and_spaces(part))
            return std::nullopt;
#ifdef _WIN32
        if (is_device_name(part))
            return std::nullopt;
#endif
        parts.emplace_back(part);
    }
    if (parts.empty())
        return std::nullopt;  // "" or "./.": it would name dest itself
    return parts;
}

// A last guard: joining a component that carries a root or a separator would replace or
// climb out of dest, whatever the rules above say.
void check_component(const std::string& part) {
    fs::path p = config::utf8_path(part);
    if (p.has_root_path() || std::distance(p.begin(), p.end()) != 1 || p == "." || p == "..") {
        throw ProgrammingError("Componente de ruta no seguro: " + shown(part));
    }
}

// Folders below dest already made sure of, by their components joined with "/" ("" is dest).
// Looked up by that text: a world of 2,000 files in a few folders would otherwise build and
// compare paths component by component for every file.
using KnownFolders = std::unordered_map<std::string, fs::path>;

// Makes sure that every folder from dest down to `parts` minus the last is a real folder
// (never a link), creating what is missing; returns the path of the file `parts` names.
fs::path prepare_parent(const fs::path& dest, const std::vector<std::string>& parts,
                        KnownFolders& known) {
    std::string key;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        key.append(i == 0 ? "" : "/").append(parts[i]);
    if (auto it = known.find(key); it != known.end()) {
        check_component(parts.back());
        return it->second / config::utf8_path(parts.back());
    }
    for (const auto& part : parts)
        check_component(part);
    fs::path cur = dest;
    std::string sub;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        cur /= config::utf8_path(parts[i]);
        sub.append(i == 0 ? "" : "/").append(parts[i]);
        if (known.contains(sub))
            continue;
        std::error_code ec;
        const os::Kind kind = os::kind_of(cur, ec);
        if (!ec && kind == os::Kind::none) {
            os::make_folder(cur, ec);
            throw_if(ec, "No se pudo crear", cur);
        } else if (kind != os::Kind::folder) {
            throw fs_error("No se pudo crear", cur,
                           std::make_error_code(std::errc::not_a_directory));
        }
        known.emplace(sub, cur);
    }
    return cur / config::utf8_path(parts.back());
}

// Raised inside a worker whose entry comes after one that failed: its file is given up.
struct Superseded {};

// The file at `target` made of entry `e`'s bytes; `written` counts them for the progress.
// `go_on` is asked before every chunk is written and may throw to stop.
void write_entry(ZipReader::Cursor& reader, const ZipEntry& e, const fs::path& target,
                 std::atomic<std::uint64_t>& written, std::uint64_t total, Hooks& hooks,
                 const std::function<void()>& go_on = {}) {
    hooks.step(written.load(), total);
    std::optional<os::OutputFile> out;
    try {
        out.emplace(target);
    } catch (const FsError&) {
        // A folder in the file's place is told as such on every system (Windows says only
        // "access denied"); looked at only now, since a status query per file costs time.
        std::error_code ec;
        if (os::kind_of(target, ec) == os::Kind::folder) {
            throw fs_error("No se pudo crear", target,
                           std::make_error_code(std::errc::is_a_directory));
        }
        throw;
    }
    reader.read(e, [&](const char* data, std::size_t n) {
        if (go_on)
            go_on();
        out->write(data, n);
        hooks.step(written += n, total);
    });
    out->close();
}

// One file to write: the entry and the components of its path below dest.
struct Planned {
    const ZipEntry* entry;
    std::vector<std::string> parts;
};

// The archive's file entries up to the first one that its central record alone refuses (its
// name, encryption, method or sizes), and that refusal if there is one.
struct Plan {
    std::vector<Planned> files;
    std::optional<ArchiveError> refusal;
};

Plan plan(const ZipReader& reader) {
    Plan p;
    for (const ZipEntry& e : reader.entries()) {
        std::string taken = e.name;
        std::replace(taken.begin(), taken.end(), '\\', '/');
        if (taken.ends_with('/'))
            continue;  // a directory entry
        auto parts = components(taken, e.valid_name);
        if (!parts) {
            p.refusal.emplace("Ruta inválida dentro del zip: " + shown(taken));
            break;
        }
        if (auto fault = reader.directory_fault(e)) {
            p.refusal.emplace(*fault);
            break;
        }
        p.files.push_back({&e, std::move(*parts)});
    }
    return p;
}

// An archive that its directory refuses is refused before anything is written. The error is
// still that of the first failing entry in archive order: the entries before the refused one
// are read, to nowhere, and the first of them whose data is broken gives the error.
[[noreturn]] void refuse(const ZipReader& reader, const Plan& p, const std::atomic<bool>* cancel) {
    const ArchiveProgress none;
    Hooks hooks(none, cancel);
    ZipReader::Cursor cursor(reader);
    for (const Planned& f : p.files)
        cursor.read(*f.entry, [&](const char*, std::size_t) { hooks.step(0, 0); });
    throw *p.refusal;
}

// A file name that cannot tell apart two names a case-insensitive volume would confuse: ASCII
// letters in lower case and every other character as one placeholder.
std::string loose_key(const std::vector<std::string>& parts, std::size_t count) {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t k = 0; k < parts[i].size(); ++k) {
            auto c = static_cast<unsigned char>(parts[i][k]);
            if (c < 0x80) {
                key.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
            } else if ((c & 0xC0) != 0x80) {
                key.push_back('\x80');  // the lead byte stands for the whole character
            }
        }
        key.push_back('/');
    }
    return key;
}

// True when every file goes to a place of its own: no two entries may land on one file and no
// file may stand where another needs a folder, even on a case-insensitive volume. Only then
// may entries be written in any order; otherwise the archive is unpacked in its own order.
bool independent(const std::vector<Planned>& files) {
    std::set<std::string> file_keys, folder_keys;
    for (const auto& f : files) {
        if (!file_keys.insert(loose_key(f.parts, f.parts.size())).second)
            return false;
        for (std::size_t n = 1; n < f.parts.size(); ++n)
            folder_keys.insert(loose_key(f.parts, n));
    }
    for (const auto& k : file_keys) {
        if (folder_keys.contains(k))
            return false;
    }
    return true;
}

// The room an archive needs beyond its declared bytes: 1 % for the file system's own blocks
// of large files, a block for each file, and a small floor, so that a small archive fits where
// its size fits.
std::uint64_t space_margin(std::uint64_t declared, std::size_t files) {
    constexpr std::uint64_t FLOOR = 1ull << 20;
    constexpr std::uint64_t PER_FILE = 4096;
    const std::uint64_t per_files =
        files > UINT64_MAX / PER_FILE ? UINT64_MAX : std::uint64_t{files} * PER_FILE;
    const std::uint64_t margin =
        declared / 100 > UINT64_MAX - per_files ? UINT64_MAX : declared / 100 + per_files;
    return std::max(margin, FLOOR);
}

// Refuses an archive that would not fit on the volume of `dest`, before anything is written.
void check_space(const fs::path& dest, std::uint64_t declared, std::size_t files) {
    const auto available = os::free_space(dest);
    if (!available)
        return;  // the volume does not say; writing will tell
    _check_space(dest, declared, files, *available);
}

// How many entries are unpacked at once: the disk, not the cores, bounds it beyond this.
constexpr unsigned MAX_UNPACK_THREADS = 8;

// Writes the planned files on up to `threads` threads. The error raised is that of the first
// failing entry in archive order, as a sequential unpacking would raise it: every earlier entry
// was taken before it and is completed. Once an entry failed, no later one is taken and every
// later one being written stops at its next chunk and is removed, so nothing more is written.
void write_all(const ZipReader& reader, const std::vector<Planned>& files,
               const std::vector<fs::path>& targets, unsigned threads, Hooks& hooks,
               const std::function<void()>& failed) {
    std::atomic<std::uint64_t> written{0};
    std::uint64_t total = reader.declared_size();
    std::mutex mutex;
    std::size_t next = 0, running = 0;
    std::atomic<std::size_t> failed_at{files.size()};
    std::exception_ptr error;
    std::condition_variable finished;
    auto worker = [&] {
        std::optional<ZipReader::Cursor> cursor;
        for (;;) {
            std::size_t i = 0;
            {
                std::lock_guard lock(mutex);
                if (next >= files.size() || next > failed_at.load())
                    break;
                i = next++;
            }
            auto go_on = [&failed_at, i] {
                if (failed_at.load(std::memory_order_relaxed) < i)
                    throw Superseded{};
            };
            try {
                if (!cursor)
                    cursor.emplace(reader);
                write_entry(*cursor, *files[i].entry, targets[i], written, total, hooks, go_on);
            } catch (const Superseded&) {
                // An earlier entry failed; its error is the one raised.
            } catch (...) {
                std::lock_guard lock(mutex);
                if (i < failed_at.load()) {
                    failed_at.store(i);
                    error = std::current_exception();
                    if (failed)
                        failed();
                }
            }
        }
        std::lock_guard lock(mutex);
        --running;
        finished.notify_all();
    };
    {
        WorkPool pool(threads);
        running = pool.width();
        for (unsigned t = 0; t < pool.width(); ++t)
            pool.submit(worker);
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return running == 0; });
    }
    if (!error)
        return;
    // What was begun after the failing entry would not be there in a sequential unpacking.
    for (std::size_t i = failed_at.load() + 1; i < next; ++i) {
        std::error_code ignored;
        os::remove_entry(targets[i], ignored);
    }
    std::rethrow_exception(error);
}

}  // namespace

void _check_space(const fs::path& dest, std::uint64_t declared, std::size_t files,
                  std::uint64_t available) {
    const std::uint64_t margin = space_margin(declared, files);
    const std::uint64_t need = declared > UINT64_MAX - margin ? UINT64_MAX : declared + margin;
    if (need <= available)
        return;
    std::string needed = fmt_size(need), free = fmt_size(available);
    if (needed == free) {
        // Rounded to one decimal, both read alike at the edge; the bytes show the difference.
        needed += " (" + std::to_string(need) + " bytes)";
        free += " (" + std::to_string(available) + " bytes)";
    }
    throw FsError("No hay espacio suficiente en «" + path_text(dest) +
                      "» para descomprimir el zip: necesita " + needed + " y hay " + free +
                      " libres.",
                  dest);
}

std::optional<Snapshot> snapshot(const config::Config& cfg, const std::string& name,
                                 const ArchiveProgress& progress, const std::atomic<bool>* cancel) {
    check_world_name(name);
    auto content = _content(cfg.worlds_path(), name);
    if (!content)
        return std::nullopt;
    // Removed again should packing fail; handed to the caller once the snapshot is complete.
    TempFolder folder("brm_up_");
    Snapshot snap;
    snap.zip = folder.path() / config::utf8_path(name + ".zip");
    snap.format = content->format;
    std::vector<ManifestEntry> kept;
    snap.archive_size = pack(content->files, snap.zip, kept, Hooks{progress, cancel});
    snap.files = kept.size();
    for (const auto& k : kept)
        snap.content_size += k.size;
    snap.content_sha256 = manifest_hash(std::move(kept));
    snap.dir = folder.release();
    log::get("brm.local")
        ->info("Empaquetado «{}»: {} archivos, {} bytes de contenido, zip de {} bytes", name,
               snap.files, snap.content_size, snap.archive_size);
    return snap;
}

void _extract(const fs::path& zip_path, const fs::path& dest, const ArchiveProgress& progress,
              const std::atomic<bool>* cancel) {
    _extract_observed(zip_path, dest, progress, {}, cancel);
}

void _extract_observed(const fs::path& zip_path, const fs::path& dest,
                       const ArchiveProgress& progress, const std::function<void()>& failed,
                       const std::atomic<bool>* cancel) {
    std::error_code ec;
    if (dest.has_parent_path())
        make_folders(dest.parent_path());
    // make_folder is false when dest exists already: refuse before reading the archive.
    if (!os::make_folder(dest, ec)) {
        throw fs_error("No se pudo crear", dest,
                       ec ? ec : std::make_error_code(std::errc::file_exists));
    }
    ZipReader reader(zip_path);
    Plan p = plan(reader);
    check_space(dest, reader.declared_size(), p.files.size());
    if (p.refusal)
        refuse(reader, p, cancel);
    Hooks hooks(progress, cancel);
    KnownFolders known{{"", dest}};
    if (independent(p.files)) {
        // Folders first, in archive order, so that the threads only write files.
        std::vector<fs::path> targets;
        targets.reserve(p.files.size());
        for (const auto& f : p.files)
            targets.push_back(prepare_parent(dest, f.parts, known));
        unsigned threads =
            std::min({usable_cores(), MAX_UNPACK_THREADS,
                      static_cast<unsigned>(std::max<std::size_t>(p.files.size(), 1))});
        write_all(reader, p.files, targets, threads, hooks, failed);
    } else {
        std::atomic<std::uint64_t> written{0};
        ZipReader::Cursor cursor(reader);
        for (const auto& f : p.files) {
            write_entry(cursor, *f.entry, prepare_parent(dest, f.parts, known), written,
                        reader.declared_size(), hooks);
        }
    }
    log::get("brm.local")
        ->info("Descomprimido «{}» en «{}»: {} archivos", path_text(zip_path), path_text(dest),
               p.files.size());
}

}  // namespace brm::local
