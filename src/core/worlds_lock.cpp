#include "core/worlds_lock.h"

#include <algorithm>
#include <thread>

namespace brm::config {

WorldsLock::WorldsLock(std::filesystem::path app_dir) : path_(app_dir / WORLDS_LOCK_FILE) {}

bool WorldsLock::try_acquire() {
    if (!held())
        lock_ = FileLock::try_acquire(path_);
    return held();
}

bool WorldsLock::acquire(std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (try_acquire())
            return true;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;
        // The system offers no waiting lock with a time limit on both platforms; a short poll
        // is enough for a lock that is held for whole flows.
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
    }
}

bool WorldsLock::is_held(const std::filesystem::path& app_dir) {
    return FileLock::is_held(app_dir / WORLDS_LOCK_FILE);
}

}  // namespace brm::config
