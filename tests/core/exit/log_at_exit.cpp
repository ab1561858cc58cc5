// Worker threads that log while the program leaves: closing the window ends the program even
// while a Work still runs, so a worker may ask for its logger while exit() destroys the statics
// of the program and of its libraries. Run under the sanitizers, a use of freed memory fails
// this program; the race is not certain to be met on every run, so the test runs it repeatedly.

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/log.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: log_at_exit CARPETA\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    std::filesystem::remove(folder / "client.log");  // each run starts a fresh file
    brm::log::open(folder / "client.log");
    brm::log::get("brm")->info("inicio");
    constexpr int kWorkers = 4;
    static std::atomic<int> started{0};
    for (int i = 0; i < kWorkers; ++i) {
        std::thread([i] {
            ++started;
            for (unsigned n = 0;; ++n) {
                // Known loggers and new ones, as the layers ask for theirs.
                brm::log::get(n % 2 ? "brm.local" : "brm.flows")->info("trabajo {}", i);
                brm::log::get("brm.w" + std::to_string(n % 64));
            }
        }).detach();
    }
    while (started < kWorkers)
        std::this_thread::yield();
    return 0;
}
