#pragma once
// Putting a world in place: a downloaded server version or a local backup. The current world
// always goes into a backup first; the new content is prepared completely before that.

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/config.h"
#include "store/archive.h"
#include "store/backups.h"

namespace brm::local {

// How an install tells how far its unpacking is and learns that the player cancelled; all
// optional. `commit` is asked once the archive is unpacked, before anything of the world
// changes: false stops the install there with Cancelled.
struct InstallHooks {
    ArchiveProgress progress;
    const std::atomic<bool>* cancel = nullptr;
    std::function<bool()> commit;
};

// Unpacks the archive `zip_path` and installs it as world `name` in format `fmt` ("folder"
// selects the folder format, anything else legacy), every placed file timed at `stamp`.
// Returns the label of the backup of the previous world, or nullopt when there was none.
// Throws FsError, ArchiveError or BadAnswerError, and Cancelled (ArchiveCancelled while
// unpacking) through `hooks`; on an unpacking error, a cancel, an incomplete archive or an
// invalid stamp nothing local has changed, and on a later failure the world is put back.
std::optional<std::string> install_archive(const config::Config& cfg, const std::string& name,
                                           const std::filesystem::path& zip_path,
                                           const std::string& fmt, const std::string& stamp,
                                           const InstallHooks& hooks = {});

// Restores the backup `saved` (from list_backups) as world `name`, keeping the backup's times,
// and returns the restored world's content fingerprint. Throws FsError; the world is put back
// as it was when placing fails.
std::string restore_backup(const config::Config& cfg, const std::string& name, const Backup& saved);

// Places the prepared folder `src` as world `name`: checks `stamp` and that `src` holds what will
// be placed, backs up the current world, moves the content in, and times the placed files at
// `stamp` when given. Returns the backup label or nullopt. Before anything changes it refuses
// an invalid stamp (BadAnswerError) and an incomplete `src` (FsError naming `source`, "La
// versión descargada de «{name}»" when empty), and settles an install that a kill interrupted.
// Should anything fail once the world began to move, the world is put back as it was from
// its backup and the error goes on; when that fails too, an FsError says where the backup is.
// A small record in the backup folder lets repair_interrupted_install() do the same after a
// kill. Throws FsError or BadAnswerError.
std::optional<std::string> _install_dir(const config::Config& cfg, const std::string& name,
                                        const std::string& fmt, const std::filesystem::path& src,
                                        const std::optional<std::string>& stamp,
                                        const std::string& source = {});

// Settles a step that was interrupted (the program killed, the PC off) after the world began to
// move. An install or restore: every part of the world that had reached its backup is put back
// and whatever of the new content was placed is removed, so the world is exactly what it was.
// A plain backup: it is finished, so the world is all in its backup. Safe to kill and to run
// again. Also removes the record's own temporary file that a kill while writing it leaves.
// Returns true when there was a step to settle. Call it at start-up, before any flow. Throws
// FsError when it cannot (the record stays for the next try).
bool repair_interrupted_install(const config::Config& cfg);

// Where an install or a plain backup records its progress: "brm_install.json" in the backup
// folder.
std::filesystem::path _install_record_path(const config::Config& cfg);

}  // namespace brm::local
