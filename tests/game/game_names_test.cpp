// The game under its real names: a stand-in copied as valheim.x86_64 (the native build) and as
// valheim.exe (the Windows build, whose process under Proton carries that name), found by the
// real process listing. These tests hold the game-name lock (CTest's and the machine-wide
// one), since the client's end-to-end tests look for these names too. They never expect the
// game to be absent: a player's game would be seen.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "game/process.h"
#include "game/valheim.h"
#include "spawn.h"
#include "support/game_name_turn.h"
#include "support/temp_dir.h"

extern char** environ;

namespace brm::valheim {
namespace {

using namespace std::chrono_literals;

using test::spawn;
using test::wait_for;

// Whether the real listing names the process `pid` under `image`.
bool listed(const std::string& image, pid_t pid) {
    const auto out = os::list_processes(game_images(), 15s);
    return out &&
           out->find("\"" + image + "\",\"" + std::to_string(pid) + "\"") != std::string::npos;
}

TEST(GameNames, EitherBuildCountsAsTheGame) {
    const test::GameNameTurn turn;
    const struct {
        const char* what;
        std::string file;  // the stand-in's file name
        std::string arg0;  // its first argument
        std::string image;
    } cases[] = {
        {"native build, by its process name", NATIVE_PROCESS, "game", NATIVE_PROCESS},
        {"Windows build, by its process name", PROCESS, "game", PROCESS},
        // Wine names the process after its loader and puts the Windows path first.
        {"Windows build under Proton, by its first argument", "wine64-preloader",
         R"(Z:\home\deck\.local\share\Steam\steamapps\common\Valheim\VALHEIM.EXE)", PROCESS},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const auto path = dir / c.file;
        std::filesystem::copy_file(BRM_FAKE_GAME, path);
        const pid_t pid = spawn(path.string(), {c.arg0, "--stay", "20000"});
        EXPECT_TRUE(wait_for([&] { return listed(c.image, pid); })) << c.what;
        EXPECT_TRUE(is_running()) << c.what;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

}  // namespace
}  // namespace brm::valheim
