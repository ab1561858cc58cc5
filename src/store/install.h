#pragma once
// Putting a world in place: a downloaded server version or a local backup. The current world
// always goes into a backup first; the new content is prepared completely before that.

#include <filesystem>
#include <optional>
#include <string>

#include "core/config.h"
#include "store/backups.h"

namespace brm::local {

// Unpacks the archive `zip_path` and installs it as world `name` in format `fmt` ("folder"
// selects the folder format, anything else legacy), every placed file timed at `stamp`.
// Returns the label of the backup of the previous world, or nullopt when there was none.
// Throws FsError or ArchiveError; on an unpacking error nothing local has changed.
std::optional<std::string> install_archive(const config::Config& cfg, const std::string& name,
                                           const std::filesystem::path& zip_path,
                                           const std::string& fmt, const std::string& stamp);

// Restores the backup `saved` (from list_backups) as world `name`, keeping the backup's times,
// and returns the restored world's content fingerprint. Throws FsError.
std::string restore_backup(const config::Config& cfg, const std::string& name, const Backup& saved);

// Places the prepared folder `src` as world `name`: checks that `src` holds what will be placed,
// backs up the current world, moves the content in, and times the placed files at `stamp` when
// given. Returns the backup label or nullopt. Throws FsError or ArchiveError (incomplete `src`,
// before anything changes).
std::optional<std::string> _install_dir(const config::Config& cfg, const std::string& name,
                                        const std::string& fmt, const std::filesystem::path& src,
                                        const std::optional<std::string>& stamp);

}  // namespace brm::local
