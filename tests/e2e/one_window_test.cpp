// One window per application folder with the real client: a second window-mode start hands
// over to the running window and ends. (A play session from Steam beside an open window is in
// shortcut_mode_test.cpp, which shares its one play session.)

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
    // Only a refresh asks who the user is; the friends' poll asks for the sessions too.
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

}  // namespace
}  // namespace brm::e2e
