// `brasmere` as a child process while another Brasmere of the PC works with the worlds: what it
// says while it waits, on a terminal and in a pipe, and Ctrl-C there. Needs no server: it waits
// before it asks one anything.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/child.h"
#include "core/worlds_lock.h"
#include "support/temp_dir.h"

namespace brm::cli::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* WAITING =
    "La ventana de Brasmere u otra partida de esta PC está trabajando con tus mundos; espero a "
    "que termine…";

// While nothing would look at a first Ctrl-C (the wait for the worlds), it ends the program at
// once with 130; the Spanish text reaches a terminal (a console on Windows) and a pipe whole.
TEST(CommandLineWait, TheWaitSaysWhyAndCtrlCEndsItAtOnceWith130) {
    for (const bool terminal : {false, true}) {
        brm::test::TempDir root;
        const fs::path home = root / "home";
        brm::test::write_file(home / "config.json",
                              nlohmann::json{{"server_url", "http://127.0.0.1:9"},
                                             {"worlds_dir", (root / "worlds").string()}}
                                  .dump());
        brm::test::write_file(home / "token", "tok-ana");
        config::WorldsLock other_brasmere(home);
        ASSERT_TRUE(other_brasmere.try_acquire());
        ChildOptions options;
        options.env["BRM_CLIENT_HOME"] = home.string();
        options.terminal = terminal;
        options.interrupt_on = WAITING;
        const ChildRun r = run_child(BRM_CLI_EXE, {"--esperar", "600", "bajar", "Midgard"}, options);
        EXPECT_EQ(r.status, 130) << (terminal ? "terminal" : "pipe") << ":\n" << r.err;
        EXPECT_NE(r.err.find(WAITING), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace brm::cli::test
