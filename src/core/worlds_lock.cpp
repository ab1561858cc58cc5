#include "core/worlds_lock.h"

#include <system_error>
#include <thread>

#include "core/errors.h"

namespace brm::config {

WorldsLock::WorldsLock(std::filesystem::path app_dir) : path_(app_dir / WORLDS_LOCK_FILE) {}

WorldsLock::~WorldsLock() {
    release();
}

bool WorldsLock::try_acquire() {
    if (held())
        return true;
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    throw_if(ec, "No se pudo crear la carpeta", path_.parent_path());
    handle_ = os::try_lock_file(path_);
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

void WorldsLock::release() noexcept {
    if (!held())
        return;
    os::unlock_file(handle_);
    handle_ = INVALID;
}

}  // namespace brm::config
