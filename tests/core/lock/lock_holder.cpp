// brm_lock_holder APP_DIR HOLD_MS [WAIT_MS]
// Takes the worlds lock of APP_DIR (waiting up to WAIT_MS for it, not at all without), prints
// "held" or "busy", keeps it HOLD_MS milliseconds and exits: 0 held, 3 busy, 1 on an error.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "core/worlds_lock.h"

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    try {
        brm::config::WorldsLock lock(argv[1]);
        const bool held = argc > 3 ? lock.acquire(std::chrono::milliseconds(std::atol(argv[3])))
                                   : lock.try_acquire();
        std::puts(held ? "held" : "busy");
        std::fflush(stdout);
        if (!held)
            return 3;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(argv[2])));
        return 0;
    } catch (const std::exception& e) {
        std::printf("error %s\n", e.what());
        return 1;
    }
}
