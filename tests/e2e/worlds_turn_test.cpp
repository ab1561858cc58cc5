// Shortcut mode's turn at the worlds, between real processes: it waits for a window's flow,
// holds the lock for the session and tells the window to refresh when it lets go.

#include <gtest/gtest.h>

#include "core/worlds_lock.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "sync/runner.h"
#include "ui/single_instance.h"
#include "ui/worlds_turn.h"

namespace brm::ui {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

TEST(WorldsTurn, HoldsTheLockForTheSessionAndTellsTheWindowWhenItEnds) {
    const test::TempDir dir;
    ChildProcess window({BRM_INSTANCE_PROBE, "window", dir.path().string()});
    ASSERT_EQ(window.read_line(20s), std::optional<std::string>("window"));

    auto turn = flows::run_sync(take_worlds_turn(dir.path()));
    ASSERT_TRUE(turn);
    EXPECT_TRUE(config::WorldsLock::is_held(dir.path()));
    EXPECT_FALSE(config::WorldsLock(dir.path()).try_acquire()) << "the window must wait now";
    EXPECT_EQ(window.read_line(300ms), std::nullopt) << "no refresh while the session runs";

    turn.reset();
    EXPECT_FALSE(config::WorldsLock::is_held(dir.path()));
    EXPECT_EQ(window.read_line(10s), std::optional<std::string>("refresh"));
}

TEST(WorldsTurn, WaitsWhileAnotherProcessWorksOnTheWorlds) {
    const test::TempDir dir;
    ChildProcess holder({BRM_LOCK_HOLDER, dir.path().string(), "1500"});
    ASSERT_EQ(holder.read_line(20s), std::optional<std::string>("held"));
    const auto start = std::chrono::steady_clock::now();
    auto turn = flows::run_sync(take_worlds_turn(dir.path()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms) << "it did not wait";
    EXPECT_EQ(holder.wait(10s), std::optional<int>(0)) << "it took the lock from its holder";
    EXPECT_TRUE(config::WorldsLock::is_held(dir.path()));
    turn.reset();  // no window runs: telling it is refused at once
    EXPECT_FALSE(config::WorldsLock::is_held(dir.path()));
}

}  // namespace
}  // namespace brm::ui
