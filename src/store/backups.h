#pragma once
// Local backups of worlds: moving a world out of the worlds folder under a dated label,
// listing a world's backups and pruning the oldest ones.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"

namespace brm::local {

// One backup as listed.
struct Backup {
    std::string label;       // "20240305_210712" or "20240305_210712_2", as on disk
    std::string prefix;      // "{name}_{label}" spelled as on disk
    std::string format;      // "folder" or "legacy"
    std::uint64_t size = 0;  // sum of its content files' sizes
    bool pinned = false;     // "{prefix}.pin" lies beside it: pruning leaves it alone
};

// The marker beside a backup that keeps it from pruning. The listing never matches the name.
inline constexpr const char* PIN_SUFFIX = ".pin";

// One thing of a world in the worlds folder: the folder "{name}" (suffix "") or a loose file
// "{name}{suffix}" with suffix one of LEGACY_EXTS.
struct WorldItem {
    std::filesystem::path path;
    std::string suffix;
    bool is_dir = false;
};

// Moves everything of world `name` out of cfg.worlds_path() into cfg.backup_path() under a
// label from its newest modification, or deletes it when an identical backup already holds it,
// then prunes. Returns the label, or nullopt when the world has no items (nothing created).
// Throws FsError.
// A small record in the backup folder ("brm_install.json", written once the label is chosen
// and before any item moves) lets repair_interrupted_install() finish a backup that a kill
// interrupted; should a move fail, the items already moved are put back (their backup stays)
// and the error goes on. Settles an earlier interrupted step first.
std::optional<std::string> backup(const config::Config& cfg, const std::string& name);

// The step behind backup(): moves the world aside and prunes, without a record of its own. An
// install calls it under the install's record.
// It tells `chosen` the label once it is chosen and before any item moves, so that the caller
// can record where the world is going, and `moved` once every item is in the backup.
std::optional<std::string> _backup(const config::Config& cfg, const std::string& name,
                                   const std::function<void(const std::string& label)>& chosen,
                                   const std::function<void()>& moved = {});

// The backups of world `name`, newest first; empty when the backup folder does not exist.
std::vector<Backup> list_backups(const config::Config& cfg, const std::string& name);

// Finishes the backup of world `name` under `label` that a kill interrupted: each item (by its
// suffix, "" for the folder) still in `worlds` moves to its backup name in `bdir`, or, when that
// name holds it already (moved, or found identical, before the kill), what is left of it is
// deleted. An item that differs from what its backup name holds changed since: it stays, with
// a WARNING. Repeatable after a kill midway. Throws FsError.
void finish_backup(const std::filesystem::path& worlds, const std::filesystem::path& bdir,
                   const std::string& name, const std::vector<std::string>& suffixes,
                   const std::string& label);

// prune_backups(), never deleting the backup `keep_label` just made.
void _prune_keeping(const config::Config& cfg, const std::string& name,
                    const std::string& keep_label);

// Deletes the world's listed unpinned backups beyond the newest cfg.keep_local_backups unpinned
// ones (nothing when it is <= 0). Pinned backups are never deleted and do not count.
void prune_backups(const config::Config& cfg, const std::string& name);

// Pins (writes the empty marker "{prefix}.pin") or unpins (removes it) the backup `saved`.
// Nothing else in the backup folder changes. Throws FsError.
void set_pinned(const config::Config& cfg, const Backup& saved, bool pinned);

// "{prefix}\" for a folder backup, "{prefix}.db / .fwl" for a legacy one.
std::string backup_display_name(const Backup& saved);

// The world's items in `worlds`, folder first, then the loose files in LEGACY_EXTS order.
std::vector<WorldItem> _present(const std::filesystem::path& worlds, const std::string& name);

// The backup name of `item` of world `name` under `label` in `backup_dir`.
std::filesystem::path _backup_target(const std::filesystem::path& backup_dir,
                                     const std::string& name, const WorldItem& item,
                                     const std::string& label);

// The newest modification time (ns since the epoch) of an item: a file's own, a folder's newest
// regular file at any depth, or the folder's own when it holds no file.
std::int64_t _newest_mtime(const WorldItem& item);

// Deletes a folder with everything in it, or a file; a missing path is no error.
void _remove(const std::filesystem::path& path);

}  // namespace brm::local
