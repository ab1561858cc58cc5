// One window per application folder with the real client: a second window-mode start hands
// over to the running window and ends, and a play session started from Steam meanwhile makes
// the window refresh once it has ended.

#include <gtest/gtest.h>

#include <signal.h>

#include "e2e/client_home.h"

namespace brm::e2e {
namespace {

using namespace std::chrono_literals;

struct OpenWindow {
    TestServer ts;
    ClientHome home;
    VirtualDisplay display;
    std::optional<test::ChildProcess> window;

    OpenWindow() {
        const int brasmere = ts.server.add_world("Brasmere");
        ts.server.add_version_files(brasmere, {{"Brasmere.db", "db"}, {"Brasmere.fwl", "fwl"}});
        home.configure(ts.server.url());
        window.emplace(std::vector<std::string>{BRM_CLIENT_EXE}, env());
        EXPECT_TRUE(wait_for([&] { return refreshes() > 0; }, 60s)) << home.log();
    }
    ~OpenWindow() {
        window->kill(SIGTERM);
        window->wait(20s);
    }
    std::vector<test::ChildProcess::EnvChange> env() const {
        return home.env({{"DISPLAY", display.name()}, {"QT_QPA_PLATFORM", "xcb"}});
    }
    // Only the window's refresh asks who the token belongs to; the friends' poll asks for the
    // sessions too, and may come first.
    int refreshes() const { return ts.count("GET", "/api/v1/me"); }
};

TEST(OneWindow, ASecondStartEndsAtOnceAndTheFirstGoesOn) {
    OpenWindow w;
    test::ChildProcess second({BRM_CLIENT_EXE}, w.env());
    EXPECT_EQ(second.wait(30s), std::optional<int>(0)) << w.home.log();
    EXPECT_FALSE(w.window->wait(0ms)) << "the first window closed";
    EXPECT_EQ(w.refreshes(), 1) << "the second start did not refresh anything itself\n"
                                << w.home.log();
    // Two start lines in the one log; the second process showed no window of its own.
    const std::string log = w.home.log();
    EXPECT_NE(log.find("BrasmereClient 1.5.0 []"), log.rfind("BrasmereClient 1.5.0 []")) << log;
}

TEST(OneWindow, APlaySessionFromSteamMakesTheWindowRefreshWhenItEnds) {
    const GameNameTurn turn;
    OpenWindow w;
    const int before = w.refreshes();
    test::ChildProcess play(
        {BRM_CLIENT_EXE, "--valheim-path", w.home.game().string(), "--stay", "62000"},
        w.home.env({{"QT_QPA_PLATFORM", "offscreen"}}));
    // About 62 s of game and, on a busy machine, a good while to download and start it.
    const auto status = play.wait(300s);
    ASSERT_TRUE(status) << w.home.log();
    EXPECT_EQ(*status, 0) << w.home.log();
    EXPECT_EQ(w.ts.count("POST", "/api/v1/sessions/end"), 1);
    EXPECT_TRUE(wait_for([&] { return w.refreshes() > before; }, 20s))
        << "the window did not refresh after the session\n"
        << w.home.log();
}

}  // namespace
}  // namespace brm::e2e
