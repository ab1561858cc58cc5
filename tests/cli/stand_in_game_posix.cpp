// The open game on POSIX: a copy of sleep(1), seen once its /proc entry shows the executable.
#include <unistd.h>

#include <gtest/gtest.h>

#include "cli/stand_in_game.h"

namespace brm::cli::test {

namespace fs = std::filesystem;

std::string unique_game_image(int n) {
    return "bj" + std::to_string(::getpid()) + "_" + std::to_string(n);
}

StandInGame::StandInGame(const fs::path& folder, const std::string& image) {
    const fs::path exe = folder / image;
    fs::copy_file("/bin/sleep", exe);
    child_ = std::make_unique<brm::test::ChildProcess>(std::vector<std::string>{exe.string(), "60"});
    EXPECT_GT(child_->pid(), 0);
    for (int i = 0; i < 100 && !fs::exists("/proc/" + std::to_string(child_->pid()) + "/exe"); ++i)
        ::usleep(10000);
}

StandInGame::~StandInGame() = default;  // the child is killed and reaped

}  // namespace brm::cli::test
