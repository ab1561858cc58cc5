#pragma once
// A version's archive kept on this PC between a preview, an interrupted download and the
// confirmed download: the bytes already fetched are never fetched again. One file per server,
// world, stamp and archive digest, in a folder of the system's temporary folder; a lock beside
// it lets one download at a time use it. Start-up removes those left for a day
// (remove_leftovers).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/file_lock.h"
#include "store/leftovers.h"

namespace brm::flows {

class KeptArchive {
public:
    // The kept archive of this version, locked for the caller; nullopt when another download
    // holds it (the caller then downloads into a folder of its own). Throws FsError.
    static std::optional<KeptArchive> take(const std::string& server, std::int64_t world_id,
                                           const std::string& stamp,
                                           const std::string& archive_sha);

    // Where the archive is (perhaps missing, perhaps partial).
    const std::filesystem::path& path() const { return path_; }
    // Bytes of it on disk now; 0 when missing.
    std::uint64_t size() const;
    // Deletes the file (and the folder once empty); the lock stays until destruction. Throws
    // nothing.
    void discard() const noexcept;

private:
    KeptArchive(std::filesystem::path path, config::FileLock lock)
        : path_(std::move(path)), lock_(std::move(lock)) {}
    std::filesystem::path path_;
    config::FileLock lock_;
};

}  // namespace brm::flows
