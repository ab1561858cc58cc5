// Shortcut mode as Steam starts it: the real client against the reference server, every
// world missing on this PC, the stand-in game under the game's own name, and a window of the
// same folder open meanwhile, which refreshes once the session has ended. One play session
// serves all of it: a real one lasts over a minute (shorter counts as a hand-over to Steam).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>

#include "e2e/client_home.h"

namespace brm::e2e {
namespace {

using namespace std::chrono_literals;

// "{relative path} {size}" per file under `dir`, sorted, one per line.
std::string files_in(const std::filesystem::path& dir) {
    std::vector<std::string> lines;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
            lines.push_back(e.path().lexically_relative(dir).generic_string() + " " +
                            std::to_string(e.file_size()));
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

TEST(ShortcutMode, DownloadsEveryWorldPlaysEndsTheSessionAndTheWindowRefreshesAfter) {
    TestServer ts;
    auto& server = ts.server;
    // Brasmere is kept in the folder format, Viejo in the older one of two loose files.
    const int brasmere = server.add_world("Brasmere", "Vikingos del norte");
    server.add_version_files(
        brasmere, {{"Brasmere.db", std::string(40000, 'b')}, {"Brasmere.fwl", "fwl brasmere"}});
    const int viejo = server.add_world("Viejo");
    server.add_version_files(viejo, {{"world.db", std::string(30000, 'v')}, {"world.fwl", "fwl"}});
    server.add_world("Nuevo");  // no version yet: nothing to download

    ClientHome home;
    home.configure(server.url());
    const GameNameTurn turn;
    // The window of this folder, open before Steam starts the game; only its refreshes ask who
    // the user is.
    VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    test::ChildProcess window({BRM_CLIENT_EXE},
                              home.env({{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"}}));
    ASSERT_TRUE(wait_for([&] { return ts.count("GET", "/api/v1/me") > 0; }, 60s)) << home.log();
    const int refreshes_before = ts.count("GET", "/api/v1/me");
    const auto report = home.root() / "game-report.txt";
    // Long enough to count as a real play and not as a hand-over to Steam (a minute).
    const std::string stay = "62000";
    const auto started = std::chrono::steady_clock::now();
    // Steam's command line as it arrives: the game's own options, Qt's option names among them
    // (the client must not take them), a text with blanks and letters beyond ASCII.
    const std::vector<std::string> game_args = {
        "-console",    "-style",   "fusion",        "-platform", "xcb",
        "ñandú y más", "--report", report.string(), "--stay",    stay};
    // The game's path holds a blank and arrives unquoted, split in two, as Steam passes it.
    const std::string path = home.game().string();
    const auto blank = path.rfind(' ');
    std::vector<std::string> argv = {BRM_CLIENT_EXE, "--valheim-path", path.substr(0, blank),
                                     path.substr(blank + 1)};
    argv.insert(argv.end(), game_args.begin(), game_args.end());
    test::ChildProcess client(argv, home.env({{"QT_QPA_PLATFORM", "offscreen"}}));
    const auto status = client.wait(200s);
    ASSERT_TRUE(status) << "the client did not end in time\n" << home.log();
    EXPECT_EQ(*status, 0) << home.log();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 180s);
    // The session's end makes the open window refresh.
    EXPECT_TRUE(wait_for([&] { return ts.count("GET", "/api/v1/me") > refreshes_before; }, 20s))
        << "the window did not refresh after the session\n"
        << home.log();
    EXPECT_FALSE(window.wait(0ms)) << "the window closed\n" << home.log();
    window.kill(SIGTERM);
    window.wait(20s);

    // Every world with a version is on this PC now, in its format, and recorded.
    EXPECT_EQ(files_in(home.worlds()),
              "Brasmere/Brasmere.db 40000\nBrasmere/Brasmere.fwl 12\nViejo.db 30000\n"
              "Viejo.fwl 3\n");
    EXPECT_EQ(test::read_file(home.worlds() / "Brasmere" / "Brasmere.fwl"), "fwl brasmere");
    const auto state = nlohmann::json::parse(test::read_file(home.app_dir() / "state.json"));
    EXPECT_TRUE(state["worlds"].contains(std::to_string(brasmere))) << state.dump();
    EXPECT_TRUE(state["worlds"].contains(std::to_string(viejo))) << state.dump();
    EXPECT_FALSE(state["worlds"].contains("3")) << state.dump();

    // The session was announced and ended; nothing was uploaded.
    EXPECT_EQ(ts.count("POST", "/api/v1/sessions/start"), 1);
    EXPECT_EQ(ts.count("POST", "/api/v1/sessions/end"), 1);
    EXPECT_TRUE(server.sessions().empty());
    for (const auto& r : server.requests())
        EXPECT_EQ(r.path.find("/upload"), std::string::npos) << r.method << " " << r.path;

    // The game got Steam's arguments untouched, in order, and ran in its own folder.
    const std::string game = test::read_file(report);
    std::string expected;
    for (const auto& a : game_args)
        expected += "arg:" + a + "\n";
    EXPECT_EQ(game.substr(0, expected.size()), expected) << game;
    EXPECT_NE(game.find("cwd:" + home.game().parent_path().string() + "\n"), std::string::npos)
        << game;

    const std::string log = home.log();
    EXPECT_NE(log.find("INFO brm: BrasmereClient 1.5.0 ['--valheim-path', '" +
                       path.substr(0, blank) + "', '" + path.substr(blank + 1) +
                       "', '-console', '-style', 'fusion', '-platform', 'xcb', 'ñandú y más'"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
}

#ifdef __linux__
// Stands in for Steam's launch chain under Proton (reaper, the runtime's entry point, proton):
// notes every argument it got, then runs the game named after them with the rest, and waits
// for it as Steam's chain does.
const char* const PROTON_CHAIN = R"(#!/bin/sh
printf '%s\n' "$@" >"$BRM_CHAIN_REPORT.part" && mv "$BRM_CHAIN_REPORT.part" "$BRM_CHAIN_REPORT"
while [ $# -gt 0 ]; do
  case "$1" in
    */valheim.exe) game="$1"; shift; "$game" "$@"; exit $? ;;
  esac
  shift
done
exit 127
)";

TEST(ShortcutMode, SteamsProtonCommandLineReachesTheGameUntouched) {
    TestServer ts;
    ts.server.add_world("Nuevo");  // no version: nothing to download
    ClientHome home;
    home.configure(ts.server.url());
    const GameNameTurn turn;

    // Steam's tree: its launcher, Proton with a blank in its folder, the Windows game.
    const auto steam = home.root() / "Steam";
    const auto reaper = steam / "ubuntu12_32" / "reaper";
    test::write_file(reaper, PROTON_CHAIN);
    std::filesystem::permissions(reaper, std::filesystem::perms::owner_all);
    const auto game = steam / "steamapps" / "common" / "Valheim" / "valheim.exe";
    std::filesystem::create_directories(game.parent_path());
    std::filesystem::copy_file(BRM_FAKE_GAME, game);

    const auto chain_report = home.root() / "chain-report.txt";
    const auto game_report = home.root() / "game-report.txt";
    const std::vector<std::string> game_args = {
        "-console",           "-style", "fusion", "ñandú y más", "--report",
        game_report.string(), "--stay", "62000"};  // a real play, not a hand-over to Steam
    // %command% as Steam's Linux client expands it for a game under Proton, one argument each.
    std::vector<std::string> command = {
        "SteamLaunch",
        "AppId=892970",
        "--",
        (steam / "ubuntu12_32" / "steam-launch-wrapper").string(),
        "--",
        (steam / "steamapps/common/SteamLinuxRuntime_sniper/_v2-entry-point").string(),
        "--verb=waitforexitandrun",
        "--",
        (steam / "steamapps/common/Proton - Experimental/proton").string(),
        "waitforexitandrun",
        game.string()};
    command.insert(command.end(), game_args.begin(), game_args.end());
    std::vector<std::string> argv = {BRM_CLIENT_EXE, "--valheim-path", reaper.string()};
    argv.insert(argv.end(), command.begin(), command.end());
    test::ChildProcess client(argv, home.env({{"QT_QPA_PLATFORM", "offscreen"},
                                              {"BRM_CHAIN_REPORT", chain_report.string()}}));
    const auto status = client.wait(200s);
    ASSERT_TRUE(status) << "the client did not end in time\n" << home.log();
    EXPECT_EQ(*status, 0) << home.log();

    // Steam's chain got its whole command line, in order, each part as it was.
    std::string expected_chain;
    for (const auto& a : command)
        expected_chain += a + "\n";
    EXPECT_EQ(test::read_file(chain_report), expected_chain);
    // The game got its own arguments untouched and ran in its own folder.
    const std::string played = test::read_file(game_report);
    std::string expected_game;
    for (const auto& a : game_args)
        expected_game += "arg:" + a + "\n";
    EXPECT_EQ(played.substr(0, expected_game.size()), expected_game) << played;
    EXPECT_NE(played.find("cwd:" + game.parent_path().string() + "\n"), std::string::npos)
        << played;

    // The session was announced and ended around the play.
    EXPECT_EQ(ts.count("POST", "/api/v1/sessions/start"), 1);
    EXPECT_EQ(ts.count("POST", "/api/v1/sessions/end"), 1);
    // The settings remember the game, not Steam's launcher in front of it.
    const auto cfg = nlohmann::json::parse(test::read_file(home.app_dir() / "config.json"));
    EXPECT_EQ(cfg["valheim_path"], game.string());
    const std::string log = home.log();
    EXPECT_NE(log.find("INFO brm.valheim: lanzando [\"" + reaper.string() + "\", \"SteamLaunch\""),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(" ERROR "), std::string::npos) << log;
    // The folders are set by hand: the game's own were never looked at.
    EXPECT_EQ(log.find("Carpeta de mundos"), std::string::npos) << log;
}
#endif

}  // namespace
}  // namespace brm::e2e
