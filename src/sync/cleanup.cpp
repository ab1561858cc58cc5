#include "sync/cleanup.h"

#include "store/file_ops.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace brm::flows {
namespace {

struct Pending {
    std::mutex mutex;
    std::condition_variable none;
    int count = 0;
};

// Never destroyed: a removal may still finish while the program leaves.
Pending& pending() {
    static auto* p = new Pending;
    return *p;
}

void remove_quietly(const std::filesystem::path& dir) {
    local::remove_temp_folder(dir);
}

}  // namespace

RemoveOnExit::~RemoveOnExit() {
    if (dir_.empty())
        return;
    auto& p = pending();
    {
        std::lock_guard lock(p.mutex);
        ++p.count;
    }
    try {
        std::thread([dir = std::move(dir_)] {
            remove_quietly(dir);
            auto& q = pending();
            std::lock_guard lock(q.mutex);
            if (--q.count == 0)
                q.none.notify_all();
        }).detach();
    } catch (...) {
        // No thread to be had: remove it here, late rather than never.
        remove_quietly(dir_);
        std::lock_guard lock(p.mutex);
        if (--p.count == 0)
            p.none.notify_all();
    }
}

bool removals_pending() {
    auto& p = pending();
    std::lock_guard lock(p.mutex);
    return p.count > 0;
}

void wait_for_removals() {
    auto& p = pending();
    std::unique_lock lock(p.mutex);
    p.none.wait(lock, [&p] { return p.count == 0; });
}

}  // namespace brm::flows
