// The open game on Windows: a copy of the tests' stand-in program, which says on its output
// that it runs before it waits.
#include <windows.h>

#include <gtest/gtest.h>

#include "cli/stand_in_game.h"

namespace brm::cli::test {

namespace fs = std::filesystem;

std::string unique_game_image(int n) {
    return "bj" + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(n) + ".exe";
}

StandInGame::StandInGame(const fs::path& folder, const std::string& image) {
    const fs::path exe = folder / image;
    fs::copy_file(BRM_STAND_IN_EXE, exe);
    child_ = std::make_unique<brm::test::ChildProcess>(
        std::vector<std::string>{exe.string()},
        std::vector<brm::test::ChildProcess::EnvChange>{{"BRM_STAND_IN_SLEEP_MS", "600000"}},
        folder.string());
    EXPECT_TRUE(child_->read_line(std::chrono::seconds(60))) << "the stand-in did not start";
}

StandInGame::~StandInGame() = default;  // the child is ended

}  // namespace brm::cli::test
