#include "support/game_name_turn.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace brm::test {

GameNameTurn::GameNameTurn(std::chrono::milliseconds timeout) {
    // In a PID namespace of its own (own_pids.sh) the test's game is seen by it alone.
    if (const char* own = std::getenv("BRM_TEST_OWN_PIDS"); own && std::string(own) == "1")
        return;
    // One file for both names and every checkout (its name predates the second name).
    const auto path = std::filesystem::temp_directory_path() / "brm_e2e_valheim_exe.lock";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        lock_ = config::FileLock::try_acquire(path);
        if (lock_ || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(lock_.has_value()) << "another test kept " << path << " for too long";
}

}  // namespace brm::test
