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
    if (os::kind_of(lock_path, ec) == os::Kind::none)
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
    for (const os::Entry& e : os::list_folder(folder, ec)) {
        if (e.path.filename() != TEMP_LOCK_FILE) {
            std::error_code ignored;
            os::remove_tree(e.path, ignored);
        }
    }
    return Verdict::remove;
}

// Removes the entries of `dir` that `matches` names and that were last changed at
// `older_than_ns` (ns since the epoch) or before (or, with `judge`, that it lets go); counts them.
template <class Match, class Judge>
std::size_t sweep(const fs::path& dir, bool folders_only, std::int64_t older_than_ns, Match matches,
                  Judge judge) {
    std::size_t removed = 0;
    std::error_code ec;
    for (const os::Entry& e : os::list_folder(dir, ec)) {
        if (!matches(path_text(e.path.filename())))
            continue;
        const bool kind_ok =
            e.kind == os::Kind::folder || (!folders_only && e.kind == os::Kind::file);
        if (!kind_ok)
            continue;
        const fs::path& entry = e.path;
        const Verdict verdict = judge(entry);
        if (verdict == Verdict::keep)
            continue;
        if (verdict == Verdict::by_age) {
            try {
                if (os::stat_file(entry).mtime_ns > older_than_ns)
                    continue;
            } catch (const FsError&) {
                continue;
            }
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
    // The system clock counts from the same epoch as the file times in os::FileStat.
    const std::int64_t older_than =
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            (std::chrono::system_clock::now() - min_age).time_since_epoch())
            .count();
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
