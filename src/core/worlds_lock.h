#pragma once
// The lock that keeps two processes of one application folder from working on its worlds at
// the same time: the window's flows and a shortcut-mode play session. A FileLock on
// "worlds.lock" in the folder, so the system releases it when the holding process ends,
// however it ends.

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/file_lock.h"

namespace brm::config {

// The lock file's name in the application folder.
inline constexpr const char* WORLDS_LOCK_FILE = "worlds.lock";

// The worlds lock of one application folder, held by this object or not. Two objects conflict
// like two processes do, also inside one process. One object is used by one thread at a
// time (it may be acquired on one thread and released on another).
class WorldsLock {
public:
    // The lock of `app_dir`; not acquired yet. Touches no file.
    explicit WorldsLock(std::filesystem::path app_dir);

    // Takes the lock when nobody holds it; true when this object holds it afterwards (also when
    // it already did). Never waits. Creates the folder and the file when missing. Throws FsError
    // when the file cannot be opened or locked for another reason than a holder.
    bool try_acquire();
    // Like try_acquire, but waits up to `timeout` for the holder to let go, looking every 50 ms.
    // Blocks the calling thread: from a window, call it inside a flow's work.
    bool acquire(std::chrono::milliseconds timeout);
    // Lets go of the lock; nothing happens when it is not held. The destructor does the same.
    void release() noexcept { lock_.reset(); }
    // Whether this object holds the lock.
    bool held() const noexcept { return lock_.has_value(); }
    // The lock file.
    const std::filesystem::path& path() const noexcept { return path_; }

    // Whether anyone (this process included) holds the lock of `app_dir` now, without taking
    // it. Never throws.
    static bool is_held(const std::filesystem::path& app_dir);

private:
    std::filesystem::path path_;
    std::optional<FileLock> lock_;
};

}  // namespace brm::config
