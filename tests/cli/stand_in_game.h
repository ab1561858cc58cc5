#pragma once
// A process under an image name of the test's own, which the game's lookup of brasmere_for_tests
// sees as the game open.

#include <filesystem>
#include <memory>
#include <string>

#include "support/child_process.h"

namespace brm::cli::test {

// An image name that no other process of this machine has: `n` numbers them in this process
// (".exe" ends it on Windows).
std::string unique_game_image(int n);

// A program under the image name `image`, copied into `folder` and running there from the end
// of the constructor (the process list shows it) until the object goes.
class StandInGame {
public:
    StandInGame(const std::filesystem::path& folder, const std::string& image);
    ~StandInGame();
    StandInGame(const StandInGame&) = delete;
    StandInGame& operator=(const StandInGame&) = delete;

private:
    std::unique_ptr<brm::test::ChildProcess> child_;
};

}  // namespace brm::cli::test
