// The flows driven by the Runner on a manual scheduler, as the windows drive them: the status
// line each step shows, dialogs and game checks on the driving thread, work on other threads.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "background_process.h"
#include "flow_env.h"
#include "support/game_seen.h"
#include "support/manual_scheduler.h"
#include "sync/flows.h"
#include "sync/runner.h"

namespace brm::flows {
namespace {

using namespace std::chrono_literals;
using test::Files;
using V = std::vector<std::string>;

const Files V1 = {{"db", "version one"}, {"sub/fwl", "meta"}};
const Files MINE = {{"db", "played here"}, {"sub/fwl", "meta"}};

class DrivenTest : public ::testing::Test {
protected:
    test::FlowEnv env;
    ManualScheduler sched;
    V statuses;
    std::vector<bool> busy;
    Runner runner{sched, [this](const std::string& s) { statuses.push_back(s); },
                  [this](bool b) { busy.push_back(b); }};
    std::exception_ptr error;
    bool done = false;

    template <class T>
    std::optional<T> drive(Flow<T> flow) {
        std::optional<T> out;
        EXPECT_TRUE(runner.start(std::move(flow), [&](std::optional<T> r, std::exception_ptr e) {
            out = std::move(r);
            error = e;
            done = true;
        }));
        EXPECT_TRUE(sched.run_until([&] { return done; }, 30s));
        return out;
    }
    std::string archive_size(std::int64_t id) {
        return local::fmt_size(env.listed(id)["latest"]["archive_size"].get<std::uint64_t>());
    }
};

TEST_F(DrivenTest, RefreshShowsItsStepsAndHandsTheResultOver) {
    env.add_world("Midgard", V1);
    auto r = drive(flow_refresh(env.ctx()));
    ASSERT_TRUE(r);
    EXPECT_FALSE(error);
    EXPECT_EQ(r->statuses.size(), 1u);
    EXPECT_EQ(statuses,
              (V{"Conectando…", "Consultando el servidor…", "Revisando tus mundos…", ""}));
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
}

TEST_F(DrivenTest, RefreshFailureReachesTheCompletionCallback) {
    env.server.faults().add("GET", "/api/v1/me", devserver::Fault::answer(500, "x", "text/plain"));
    auto r = drive(flow_refresh(env.ctx()));
    EXPECT_FALSE(r);
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), api::ApiError);
    EXPECT_EQ(env.server.requests().size(), 1u);
}

TEST_F(DrivenTest, DownloadAndUploadShowTheirSteps) {
    auto id = env.add_world("Midgard", V1);
    const auto size = archive_size(id);
    auto label = drive(flow_download(env.ctx(), env.listed(id), env.listed(id)["latest"]));
    ASSERT_TRUE(label);
    EXPECT_FALSE(error);
    EXPECT_EQ(statuses,
              (V{"Bajando Midgard 20240501_181500 (" + size + ")…", "Instalando Midgard…", ""}));

    statuses.clear();
    done = false;
    env.write_world("Midgard", MINE);
    auto outcome = drive(flow_upload(env.ctx(), env.listed(id)));
    EXPECT_FALSE(error);
    EXPECT_EQ(outcome, "uploaded");
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_EQ(statuses[0], "Preparando Midgard…");
    EXPECT_EQ(statuses[1], "Consultando Midgard…");
    EXPECT_EQ(statuses[2].rfind("Subiendo Midgard (", 0), 0u) << statuses[2];
    EXPECT_EQ(statuses[3], "");
    EXPECT_TRUE(env.leftovers().empty());
}

TEST_F(DrivenTest, PlaySessionStepsDialogsAndGameOnTheDrivingThread) {
    const std::string image = "vh" + std::to_string(test::own_process_id()) + ".exe";
    const auto exe = env.root / "game" / image;
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::copy_file(BRM_FAKE_GAME, exe);
    GameControl game;
    game.sys.images = {image};
    // The game does show up: the bound only ends a failure, and under Wine on a busy machine
    // each listing of the processes is a program start of its own.
    game.sys.timings.start_timeout = 60s;
    game.sys.timings.quick_exit = 0ms;
    game.sys.timings.restart_wait = 0ms;
    game.poll = 30ms;
    const auto driver = std::this_thread::get_id();
    std::vector<std::thread::id> listing_threads;
    const auto seen = exe.string() + ".seen";
    auto real_listing = test::marking_seen(game.sys.listing, seen);
    game.sys.listing = [&, real_listing](const std::vector<std::string>& i,
                                         std::chrono::milliseconds l) {
        listing_threads.push_back(std::this_thread::get_id());
        return real_listing(i, l);
    };

    auto id = env.add_world("Midgard", V1);
    env.write_world("Midgard", MINE);
    env.state.set(id, "Midgard", "20240501_181500", std::string(64, '0'));  // -> conflict
    env.ui.answer("Midgard", std::optional<std::string>("skip"));
    env.ui.answer("Valheim se cerró", false);
    Ctx ctx = env.ctx();
    std::vector<std::thread::id> game_threads;
    ctx.on_game = [&](bool) { game_threads.push_back(std::this_thread::get_id()); };

    auto r =
        drive(flow_launcher(ctx, {exe.string(), "--after", seen, "--stay", "200"}, true, game));

    EXPECT_FALSE(error);
    EXPECT_FALSE(r.value_or(std::optional<std::string>("?")).has_value());
    EXPECT_EQ(statuses, (V{"Consultando el servidor…", "Revisando tus mundos…", "Abriendo Valheim…",
                           "Valheim abierto. Cuando lo cierres te ofrezco subir la partida.",
                           "Revisando qué cambió…", ""}));
    EXPECT_EQ(env.ui.titles(), (V{"Midgard", "Valheim se cerró"}));
    for (const auto& c : env.ui.calls())
        EXPECT_EQ(c.thread, driver) << c.title;
    ASSERT_EQ(game_threads.size(), 2u);
    for (auto t : game_threads)
        EXPECT_EQ(t, driver);
    ASSERT_FALSE(listing_threads.empty());
    EXPECT_EQ(listing_threads.front(), driver) << "the first game check runs before any request";
    EXPECT_NE(listing_threads.back(), driver) << "the wait for the game runs on a worker";
    EXPECT_EQ(env.requests_to("/sessions/end", "POST").size(), 1u);
}

}  // namespace
}  // namespace brm::flows
