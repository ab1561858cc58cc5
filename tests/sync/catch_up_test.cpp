// The catch-up of a play session whose client was killed while the game ran: a real client
// process (this test executable run as the wrapper) plays against the reference server with
// the stand-in game and is killed; the catch-up then runs here.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "background_process.h"
#include "core/file_lock.h"
#include "flow_env.h"
#include "sync/flows.h"
#include "sync/play_journal.h"
#include "sync/runner.h"

namespace brm::flows {

namespace {

using namespace std::chrono_literals;
using test::Files;

const Files V1 = {{"db", "version one"}, {"sub/fwl", "meta"}};
const char* const CHILD_FLAG = "--brm-play-child";

GameControl game_for(const std::string& image) {
    GameControl g;
    g.sys.images = {image};
    // The game does show up: the bound only ends a failure, and under Wine on a busy machine
    // each listing of the processes is a program start of its own.
    g.sys.timings.start_timeout = 60s;
    g.sys.timings.quick_exit = 0ms;
    g.sys.timings.restart_wait = 0ms;
    g.poll = 30ms;
    return g;
}

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The wrapper: one play session with the settings given on its command line. Arguments after
// the flag: server URL, application folder, worlds folder, backup folder, game, image name,
// how long the game stays (ms).
int play_child_main(int argc, char** argv) {
    if (argc != 9)
        return 2;
    config::Config cfg;
    cfg.set_worlds_dir(argv[4]);
    cfg.set_backup_dir(argv[5]);
    auto state = config::State::load(std::filesystem::path(argv[3]) / "state.json");
    api::Api api(argv[2], test::TOKEN);
    ScriptedUi ui;
    ui.answer("Valheim se cerró", false);
    Ctx ctx{cfg, state, api, ui};
    // The game stays until the test lets it close (argv[8]: the file that does).
    run_sync(flow_launcher(ctx, {argv[6], "--after", argv[8]}, true, game_for(argv[7])));
    return 0;
}

namespace {

class CatchUpTest : public ::testing::Test {
protected:
    test::FlowEnv env;
    std::string image = "cu" + std::to_string(test::own_process_id()) + ".exe";
    std::filesystem::path game_exe = env.root / "game" / image;
    std::filesystem::path journal = env.app / "play.json";
    std::int64_t id = 0;

    CatchUpTest() {
        std::filesystem::create_directories(game_exe.parent_path());
        std::filesystem::copy_file(BRM_FAKE_GAME, game_exe);
        id = env.add_world("Mundo", V1);
        env.write_world("Mundo", V1);
        env.state.set(id, "Mundo", "20240501_181500", env.listed(id)["latest"]["content_sha256"]);
    }

    bool game_running() { return valheim::is_running(game_for(image).sys); }

    // Starts the wrapper, waits until the game runs under it and kills the wrapper; the game
    // goes on until close_the_game().
    void play_and_kill_the_client() {
        const std::string self = test::own_executable().string();
        const std::string stay = game_closes().string();
        test::BackgroundProcess client({self, CHILD_FLAG, env.server.url(), env.app.string(),
                                        env.worlds().string(), env.backups().string(),
                                        game_exe.string(), image, stay});
        ASSERT_TRUE(client.started());
        const bool up = valheim::_wait_until(
            [&] { return game_running() && std::filesystem::exists(journal); }, 10s, 20ms);
        const bool killed = client.kill();
        ASSERT_TRUE(up) << "the game never ran under the client";
        ASSERT_TRUE(killed);
    }

    std::filesystem::path game_closes() const { return env.root / "game-closes"; }
    void close_the_game() { test::write_file(game_closes(), ""); }

    std::optional<std::string> catch_up() {
        return run_sync(flow_catch_up(env.ctx(), game_for(image)));
    }
    std::size_t session_ends() { return env.requests_to("/sessions/end", "POST").size(); }
};

TEST_F(CatchUpTest, AKilledClientIsCaughtUpOnceTheGameHasClosed) {
    test::LogCapture log;  // why a catch-up did nothing, should it ever
    play_and_kill_the_client();
    ASSERT_EQ(env.server.sessions().size(), 1u) << "the session is still open";
    ASSERT_EQ(session_ends(), 0u);

    // While the game still runs nothing happens: its session is real, its saves still to come.
    EXPECT_EQ(catch_up(), std::nullopt);
    EXPECT_TRUE(env.ui.calls().empty());
    EXPECT_EQ(session_ends(), 0u);
    EXPECT_TRUE(std::filesystem::exists(journal));

    close_the_game();
    ASSERT_TRUE(valheim::_wait_until([&] { return !game_running(); }, 10s, 50ms));
    // What the game saved before it closed.
    env.write_world("Mundo", {{"db", "saved in game"}, {"sub/fwl", "meta"}});
    env.touch_world("Mundo", now_seconds());
    env.ui.answer("Valheim se cerró", true);

    EXPECT_EQ(catch_up(), std::nullopt);
    EXPECT_EQ(session_ends(), 1u) << log.text();
    EXPECT_TRUE(env.server.sessions().empty());
    EXPECT_EQ(env.ui.titles(), (std::vector<std::string>{"Valheim se cerró", "Listo"}));
    EXPECT_NE(env.ui.calls()[0].message.find("  • Mundo (guardado a las "), std::string::npos)
        << env.ui.calls()[0].message;
    EXPECT_EQ(env.ui.calls()[1].message, "  • Mundo: subido ✔");
    EXPECT_EQ(env.listed(id)["latest"]["uploaded_by"], test::USER);
    EXPECT_FALSE(std::filesystem::exists(journal));

    // Caught up once: the next start finds nothing.
    EXPECT_EQ(catch_up(), std::nullopt);
    EXPECT_EQ(session_ends(), 1u);
    EXPECT_EQ(env.ui.calls().size(), 2u);
}

TEST_F(CatchUpTest, NothingPlayedEndsTheSessionWithoutAnOffer) {
    play_and_kill_the_client();
    close_the_game();
    ASSERT_TRUE(valheim::_wait_until([&] { return !game_running(); }, 10s, 50ms));
    EXPECT_EQ(catch_up(), std::nullopt);
    EXPECT_EQ(session_ends(), 1u);
    EXPECT_TRUE(env.ui.calls().empty());
    EXPECT_FALSE(std::filesystem::exists(journal));
}

TEST_F(CatchUpTest, WaitsWhileAnotherClientPlaysOrTheServerIsAway) {
    PlayJournal j{env.api.base(), true, now_seconds() - 60, {{id, "Mundo", "20240501_181500", ""}}};
    write_journal(journal, j);
    {
        // A play session of ours runs in another client.
        auto held = config::FileLock::try_acquire(env.app / "play.lock");
        ASSERT_TRUE(held);
        EXPECT_EQ(catch_up(), std::nullopt);
        EXPECT_EQ(session_ends(), 0u);
        EXPECT_TRUE(std::filesystem::exists(journal));
    }
    // The server cannot be reached: the journal stays for the next start.
    env.server.faults().add("GET", "/api/v1/worlds",
                            devserver::Fault::answer(503, "x", "text/plain"));
    EXPECT_EQ(catch_up(), std::nullopt);
    EXPECT_TRUE(std::filesystem::exists(journal));
    EXPECT_TRUE(env.ui.calls().empty());
    // Back again: caught up and removed.
    EXPECT_EQ(catch_up(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(journal));
}

TEST_F(CatchUpTest, LeavingARunningSessionEndsItAndKeepsTheOffer) {
    PlayJournal j{env.api.base(), true, now_seconds() - 60, {{id, "Mundo", "20240501_181500", ""}}};
    write_journal(journal, j);
    leave_running_session(env.ctx());
    EXPECT_EQ(session_ends(), 1u);
    auto kept = read_journal(journal);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->session_open);
    // The next start does not end it again but still offers what was saved.
    env.write_world("Mundo", {{"db", "saved later"}, {"sub/fwl", "meta"}});
    env.ui.answer("Valheim se cerró", false);
    EXPECT_EQ(catch_up(), std::nullopt);
    EXPECT_EQ(session_ends(), 1u);
    EXPECT_EQ(env.ui.titles(), (std::vector<std::string>{"Valheim se cerró"}));
    EXPECT_FALSE(std::filesystem::exists(journal));
}

}  // namespace
}  // namespace brm::flows
