// `brasmere` for the tests: the same program, except that the game is looked for under the
// image name in BRM_TEST_GAME_IMAGE, so that a game another test (or a player) runs on this
// machine never counts.

#include <cstdlib>
#include <string>

#include "cli/program.h"
#include "game/valheim.h"

int main(int argc, char** argv) {
    const char* image = std::getenv("BRM_TEST_GAME_IMAGE");
    auto sys = brm::valheim::system();
    sys.images = {image && *image ? image : "brm-test-sin-juego"};
    return brm::cli::program(argc, argv, [sys] { return brm::valheim::is_running(sys); });
}
