// The subcommands in-process where a child process cannot show the case: the game open.

#include <gtest/gtest.h>

#include <sstream>

#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "devserver/devserver.h"
#include "support/temp_dir.h"
#include "support/scripted_ui.h"

namespace brm::cli {
namespace {

namespace fs = std::filesystem;

TEST(Commands, WhileTheGameIsOpenNothingReplacesOrSendsAWorld) {
    brm::test::TempDir root;
    fs::create_directories(root / "srv");
    devserver::Server server{devserver::Options{root / "srv"}};
    server.add_user("tok", "Ana");
    const int id = server.add_world("Midgard");
    devserver::NewVersion v;
    v.stamp = "20240501_181500";
    server.add_version_files(id, {{"Midgard.db", "db"}, {"Midgard.fwl", "fwl"}}, v);
    brm::test::write_file(root / "worlds" / "Midgard.db", "mío");
    brm::test::write_file(root / "worlds" / "Midgard.fwl", "fwl");
    brm::test::write_file(root / "bkp" / "Midgard_20240101_120000.db", "b");
    brm::test::write_file(root / "bkp" / "Midgard_20240101_120000.fwl", "b");

    const std::vector<std::vector<std::string>> commands = {
        {"subir", "Midgard"},
        {"bajar", "Midgard"},
        {"restaurar", "Midgard", "20240101_120000"},
        {"restaurar", "Midgard", "20240501_181500"},
    };
    for (const auto& words : commands) {
        Invocation inv;
        inv.command = words[0];
        inv.operands.assign(words.begin() + 1, words.end());
        inv.server = words[0] == "restaurar" && words[2] == "20240501_181500";
        config::Config cfg;
        cfg.set_server_url(server.url());
        cfg.set_token("tok");
        cfg.set_worlds_dir((root / "worlds").string());
        cfg.set_backup_dir((root / "bkp").string());
        config::State state(root / "state.json");
        flows::ScriptedUi ui;
        ui.answer("Tu copia tiene cambios", true);
        std::ostringstream out;
        CommandRun run{inv, cfg, state, ui, out};
        run.game_running = [] { return true; };
        try {
            run_command(run);
            ADD_FAILURE() << words[0] << ": no hubo error";
        } catch (const CommandError& e) {
            EXPECT_EQ(e.exit(), Exit::game_open) << words[0];
            EXPECT_EQ(e.title(), "Valheim está abierto");
        }
    }
    EXPECT_EQ(brm::test::read_file(root / "worlds" / "Midgard.db"), "mío");
    EXPECT_EQ(server.versions(id).size(), 1u);
    for (const auto& r : server.requests()) {
        EXPECT_EQ(r.path.find("/archive"), std::string::npos);
        EXPECT_EQ(r.path.find("/precheck"), std::string::npos);
    }
}

}  // namespace
}  // namespace brm::cli
