// Settling what interrupted runs left behind.
#include "store/leftovers.h"

#include <algorithm>

#include <optional>
#include <string_view>
#include <system_error>

#include "core/errors.h"
#include "core/file_lock.h"
#include "core/log.h"
#include "store/file_ops.h"
#include "store/install.h"
#include "store/os_fs.h"

namespace brm::local {

namespace fs = std::filesystem;

namespace {

// The random part of a TempFolder's or a half copy's name: ten of [a-z0-9].
bool is_suffix(std::string_view s) {
    if (s.size() != 10)
        return false;
    for (char c : s) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

bool is_temp_name(std::string_view name) {
    for (std::string_view prefix : TEMP_PREFIXES) {
        if (name.substr(0, prefix.size()) == prefix && is_suffix(name.substr(prefix.size())))
            return true;
    }
    return false;
}

// A kept archive ("{32 hex digits}.zip") or the lock beside it ("{32 hex digits}.lock").
bool is_kept_name(std::string_view name) {
    if (name.size() < 33 || (name.substr(32) != ".zip" && name.substr(32) != ".lock"))
        return false;
    return std::all_of(name.begin(), name.begin() + 32, [](char c) {
        return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9');
    });
}

bool is_part_name(std::string_view name) {
    const std::string_view mark = PART_MARK;
    const auto at = name.rfind(mark);
    return at != std::string_view::npos && at > 0 && is_suffix(name.substr(at + mark.size()));
}

enum class Verdict { keep, remove, by_age };

// A temporary folder of ours: kept while its lock is held, removed once nobody holds it (the
// lock, taken here, keeps a new holder out until the folder's contents are gone), judged by
// its age when it has no lock file.
Verdict judge_temp_folder(const fs::path& folder) {
    const fs::path lock_path = folder / TEMP_LOCK_FILE;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(lock_path, ec)))
        return Verdict::by_age;
    std::optional<config::FileLock> lock;
    try {
        lock = config::FileLock::try_acquire(lock_path);
    } catch (const FsError&) {
        return Verdict::keep;
    }
    if (!lock)
        return Verdict::keep;
    // Windows removes no file that is open: everything but the lock goes while it is held.
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != TEMP_LOCK_FILE) {
            std::error_code ignored;
            os::remove_tree(it->path(), ignored);
        }
    }
    return Verdict::remove;
}

// Removes the entries of `dir` that `matches` names and that are old enough (or, with
// `judge`, that it lets go); counts them.
template <class Match, class Judge>
std::size_t sweep(const fs::path& dir, bool folders_only, fs::file_time_type older_than,
                  Match matches, Judge judge) {
    std::size_t removed = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path entry = it->path();
        if (!matches(path_text(entry.filename())))
            continue;
        std::error_code st_ec;
        const auto st = fs::symlink_status(entry, st_ec);
        const bool kind_ok = fs::is_directory(st) || (!folders_only && fs::is_regular_file(st));
        if (st_ec || !kind_ok)
            continue;
        const Verdict verdict = judge(entry);
        if (verdict == Verdict::keep)
            continue;
        if (verdict == Verdict::by_age) {
            const auto changed = fs::last_write_time(entry, st_ec);
            if (st_ec || changed > older_than)
                continue;
        }
        std::error_code rm_ec;
        os::remove_tree(entry, rm_ec);
        if (rm_ec) {
            log::get("brm.local")
                ->warn("No se pudo borrar el resto «{}»: {}", path_text(entry),
                       system_reason(rm_ec));
        } else {
            ++removed;
        }
    }
    return removed;
}

}  // namespace

std::size_t remove_leftovers(const config::Config& cfg, std::chrono::seconds min_age,
                             const fs::path& temp) {
    const auto older_than = fs::file_time_type::clock::now() - min_age;
    std::size_t removed = 0;
    std::error_code ec;
    const fs::path tmp = temp.empty() ? fs::temp_directory_path(ec) : temp;
    if (!ec) {
        removed += sweep(tmp, true, older_than, is_temp_name, judge_temp_folder);
        // A kept archive nobody continued for that long is abandoned.
        removed += sweep(tmp / KEPT_FOLDER, false, older_than, is_kept_name,
                         [](const fs::path& entry) {
                             // A lock someone holds names an archive still in use.
                             return entry.extension() == ".lock" &&
                                            config::FileLock::is_held(entry)
                                        ? Verdict::keep
                                        : Verdict::by_age;
                         });
    }
    for (const fs::path& dir : {cfg.worlds_path(), cfg.backup_path()})
        removed += sweep(dir, false, older_than, is_part_name,
                         [](const fs::path&) { return Verdict::by_age; });
    if (removed > 0)
        log::get("brm.local")->info("restos de operaciones interrumpidas borrados: {}", removed);
    return removed;
}

void settle_at_start(const config::Config& cfg) {
    auto logger = log::get("brm.local");
    try {
        repair_interrupted_install(cfg);
    } catch (...) {
        log::error_with_cause(*logger, "No se pudo reparar una instalación interrumpida.",
                              std::current_exception());
    }
    try {
        remove_leftovers(cfg);
    } catch (...) {
        log::error_with_cause(*logger, "No se pudieron borrar los restos de operaciones.",
                              std::current_exception());
    }
}

}  // namespace brm::local
