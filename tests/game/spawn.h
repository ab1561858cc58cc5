#pragma once
// Starting a stand-in game and waiting for what it does, for the game layer's process tests.

#include <spawn.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace brm::test {

// Runs `argv` (its first word included) from the file `path` in this process's environment and
// returns its pid; the caller reaps it. A failed start fails the current test.
inline pid_t spawn(const std::string& path, std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ), 0);
    return pid;
}

// Whether `cond` holds within `limit`, asked every 10 ms.
inline bool wait_for(const std::function<bool()>& cond,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

}  // namespace brm::test
