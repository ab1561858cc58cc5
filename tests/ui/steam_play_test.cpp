// "Jugar" in the window with the game's Windows build outside Windows: the window runs the play
// session and asks Steam for the game; Steam (a stand-in on PATH) runs the launch options, that
// is the real client in shortcut mode with a Proton-shaped command line; that start hands the
// game over to the window instead of running a second session, and the window watches the
// game to its end.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <future>

#include "core/state.h"
#include "game/valheim.h"
#include "support/game_seen.h"
#include "ui/single_instance.h"
#include "window_env.h"

#ifdef BRM_CLIENT_EXE
namespace brm::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::V1;

std::string in_quotes(const fs::path& p) {
    return "\"" + p.string() + "\"";
}

void write_script(const fs::path& path, const std::string& body) {
    test::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        out.push_back(text.substr(begin, end - begin));
    return out;
}

// What a start from Steam's launch options hears from the window (asked from another thread,
// since the window answers on this one).
bool window_takes_a_steam_start(const fs::path& app_dir) {
    auto answer = std::async(std::launch::async, [app_dir] {
        return tell_window(app_dir, WindowMessage::steam_start, 10s);
    });
    EXPECT_TRUE(
        test::spin_until([&] { return answer.wait_for(0ms) == std::future_status::ready; }, 20000));
    return answer.get();
}

TEST(PlayThroughSteam, TheStartFromSteamOpensTheGameAndTheWindowKeepsTheSession) {
    test::WindowEnv env;
    const auto alfa = env.flows.add_world("Alfa", V1);  // downloaded before play
    const fs::path root = env.flows.root.path();

    // Steam's library with the Windows build, and Steam's launcher chain before it.
    const fs::path steam = root / "Steam Root";
    const fs::path game_dir = steam / "steamapps" / "common" / "Valheim";
    const fs::path windows_build = game_dir / "valheim.exe";
    test::write_file(windows_build, std::string("MZ\x90\0\x03\0\0\0", 8));
    env.cfg.set_valheim_path(windows_build.string());
    const fs::path proton = steam / "steamapps" / "common" / "Proton - Experimental" / "proton";

    // The game that Proton runs: the stand-in under a name of this test's own.
    const std::string image = "sp" + std::to_string(::getpid() % 100000) + ".exe";
    const fs::path game = root / "stand-in" / image;
    fs::create_directories(game.parent_path());
    fs::copy_file(BRM_FAKE_GAME, game);
    const fs::path seen = root / "seen";
    const fs::path report = root / "game-report";
    const fs::path reaper = steam / "ubuntu12_32" / "reaper";
    write_script(reaper, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " +
                             in_quotes(root / "reaper-args") +
                             "\nwhile [ $# -gt 0 ] && [ \"$1\" != " + in_quotes(windows_build) +
                             " ]; do shift; done\nshift\nexec " + in_quotes(game) + " --report " +
                             in_quotes(report) + " --after " + in_quotes(seen) +
                             " --stay 300 \"$@\"\n");
    const std::vector<std::string> steam_line = {
        reaper.string(),     "SteamLaunch",          "AppId=892970", "--",          proton.string(),
        "waitforexitandrun", windows_build.string(), "-console",     "Mundo de Ana"};
    std::string launch_options;
    for (const auto& part : steam_line)
        launch_options += " " + in_quotes(part);

    // Steam itself: asked for the game, it runs the launch options and returns at once.
    const fs::path bin = root / "bin";
    write_script(bin / "steam", "echo $$ > " + in_quotes(root / "steam-group") +
                                    "\nprintf '%s\\n' \"$@\" > " + in_quotes(root / "steam-args") +
                                    "\n( unset DBUS_SESSION_BUS_ADDRESS; BRM_CLIENT_HOME=" +
                                    in_quotes(env.flows.app) + " " + in_quotes(BRM_CLIENT_EXE) +
                                    " --valheim-path" + launch_options + "; echo $? > " +
                                    in_quotes(root / "client-status") + " ) &\n");
    const char* path = std::getenv("PATH");
    test::ScopedEnv on_path("PATH", bin.string() + (path ? ":" + std::string(path) : ""));

    auto e = env.environment();
    e.game.sys = valheim::system();
    e.game.sys.images = {image};
    e.game.sys.listing = test::marking_seen(e.game.sys.listing, seen);
    e.game.sys.timings.start_timeout = 120s;  // the client starts under the sanitizers
    e.game.sys.timings.quick_exit = 0ms;
    e.game.poll = 25ms;
    auto w = std::make_unique<MainWindow>(env.cfg, env.flows.state, e);
    SingleInstance instance(env.flows.app);
    ASSERT_TRUE(instance.claim());
    serve_other_processes(instance, *w);
    w->show();
    ASSERT_TRUE(test::spin_until([&] { return !w->who_text().isEmpty() && !w->runner().busy(); }));
    EXPECT_FALSE(window_takes_a_steam_start(env.flows.app))
        << "a window that asked Steam for nothing takes no start over";

    // A client that never ended (a failure) ends with Steam's start, whose session and group
    // it shares.
    struct EndSteamsStart {
        fs::path root;
        ~EndSteamsStart() {
            const auto group = std::atoi(test::read_file(root / "steam-group").c_str());
            if (group > 1 && !fs::exists(root / "client-status"))
                ::kill(-group, SIGKILL);
        }
    } end_steams_start{root};
    test::ModalScript no_dialog;  // an error of the session would show one
    w->play();
    ASSERT_TRUE(test::spin_until([&] { return fs::exists(root / "client-status"); }, 120000))
        << test::read_file(env.flows.app / "client.log");
    ASSERT_TRUE(test::spin_until([&] { return !w->runner().busy(); }, 120000));
    ASSERT_TRUE(test::WindowEnv::idle(*w));

    EXPECT_EQ(test::read_file(root / "steam-args"), "steam://rungameid/892970\n");
    EXPECT_EQ(test::read_file(root / "client-status"), "0\n");
    // Steam's whole line reached its launcher, and the game got its own arguments, in its
    // folder.
    EXPECT_EQ(lines_of(test::read_file(root / "reaper-args")),
              std::vector<std::string>(steam_line.begin() + 1, steam_line.end()));
    const auto game_report = lines_of(test::read_file(report));
    ASSERT_GE(game_report.size(), 9u) << test::read_file(report);
    EXPECT_EQ(game_report[6], "arg:-console");
    EXPECT_EQ(game_report[7], "arg:Mundo de Ana");
    EXPECT_EQ(game_report[8], "cwd:" + game_dir.string());

    // One session, the window's: synced before the game, ended after it.
    EXPECT_EQ(env.flows.requests_to("/sessions/start", "POST").size(), 1u);
    EXPECT_EQ(env.flows.requests_to("/sessions/end", "POST").size(), 1u);
    EXPECT_EQ(test::read_file(env.cfg.worlds_path() / "Alfa" / "db"), "version one");
    EXPECT_TRUE(config::State::load(env.flows.state.path()).get(alfa).has_value());
    const std::string log = test::read_file(env.flows.app / "client.log");
    EXPECT_NE(log.find("La ventana de Brasmere le pidió Valheim a Steam"), std::string::npos)
        << log;
    EXPECT_EQ(w->cfg().valheim_path(), windows_build.string());
    EXPECT_FALSE(window_takes_a_steam_start(env.flows.app))
        << "the start from Steam was taken over once, and the game is over";
}

}  // namespace
}  // namespace brm::ui
#endif
