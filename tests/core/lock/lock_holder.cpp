// brm_lock_holder APP_DIR HOLD_MS [WAIT_MS]
// brm_lock_holder --file PATH HOLD_MS
// Takes the worlds lock of APP_DIR (waiting up to WAIT_MS for it, not at all without), or the
// lock on the file PATH, prints "held" or "busy", keeps it HOLD_MS milliseconds and exits:
// 0 held, 3 busy, 1 on an error.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

#include "core/file_lock.h"
#include "core/worlds_lock.h"

namespace {

int hold(bool held, const char* hold_ms) {
    std::puts(held ? "held" : "busy");
    std::fflush(stdout);
    if (!held)
        return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(hold_ms)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    try {
        if (std::strcmp(argv[1], "--file") == 0) {
            if (argc < 4)
                return 2;
            auto lock = brm::config::FileLock::try_acquire(argv[2]);
            return hold(lock.has_value(), argv[3]);
        }
        brm::config::WorldsLock lock(argv[1]);
        const bool held = argc > 3 ? lock.acquire(std::chrono::milliseconds(std::atol(argv[3])))
                                   : lock.try_acquire();
        return hold(held, argv[2]);
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
}
