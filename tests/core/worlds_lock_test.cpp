// The worlds lock between real processes: who holds it, waiting for it, and its release when
// the holder ends, also when the holder is killed.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <thread>

#include "core/errors.h"
#include "core/worlds_lock.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace brm::config {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ChildProcess;

// A process that holds the lock of `dir` for `hold`; returns once it says it holds it.
std::unique_ptr<ChildProcess> holder(const std::filesystem::path& dir,
                                     std::chrono::milliseconds hold) {
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{BRM_LOCK_HOLDER, dir.string(), std::to_string(hold.count())});
    EXPECT_EQ(child->read_line(10s), std::optional<std::string>("held"));
    return child;
}

TEST(WorldsLock, AnotherProcessHoldingItRefusesUsUntilItEnds) {
    const test::TempDir dir;
    // How the holder ends: on its own, by SIGTERM, by SIGKILL (no clean-up of its own at all).
    struct Case {
        const char* name;
        std::chrono::milliseconds hold;
        int signal;
    } cases[] = {{"exits", 500ms, 0}, {"SIGTERM", 60s, SIGTERM}, {"SIGKILL", 60s, SIGKILL}};
    for (const auto& c : cases) {
        auto child = holder(dir.path(), c.hold);
        WorldsLock lock(dir.path());
        EXPECT_FALSE(lock.try_acquire()) << c.name;
        EXPECT_FALSE(lock.held()) << c.name;
        EXPECT_TRUE(WorldsLock::is_held(dir.path())) << c.name;
        WorldsLock elsewhere(dir / "otra");
        EXPECT_TRUE(elsewhere.try_acquire()) << c.name << ": another folder has its own lock";
        if (c.signal)
            child->kill(c.signal);
        ASSERT_TRUE(child->wait(10s)) << c.name;
        EXPECT_FALSE(WorldsLock::is_held(dir.path())) << c.name;
        EXPECT_TRUE(lock.try_acquire()) << c.name;
        EXPECT_TRUE(lock.held()) << c.name;
    }
}

TEST(WorldsLock, WhileWeHoldItAnotherProcessIsRefusedAndGetsItAfterRelease) {
    const test::TempDir dir;
    WorldsLock lock(dir.path() / "nueva carpeta");  // created on the way
    ASSERT_TRUE(lock.try_acquire());
    EXPECT_TRUE(lock.try_acquire()) << "holding it already counts as holding it";
    {
        ChildProcess child({BRM_LOCK_HOLDER, lock.path().parent_path().string(), "0"});
        EXPECT_EQ(child.read_line(10s), std::optional<std::string>("busy"));
        EXPECT_EQ(child.wait(10s), std::optional<int>(3));
    }
    lock.release();
    EXPECT_FALSE(lock.held());
    ChildProcess child({BRM_LOCK_HOLDER, lock.path().parent_path().string(), "0"});
    EXPECT_EQ(child.read_line(10s), std::optional<std::string>("held"));
    EXPECT_EQ(child.wait(10s), std::optional<int>(0));
}

TEST(WorldsLock, TwoObjectsInOneProcessConflictAndTheDestructorReleases) {
    const test::TempDir dir;
    auto first = std::make_unique<WorldsLock>(dir.path());
    ASSERT_TRUE(first->try_acquire());
    WorldsLock second(dir.path());
    EXPECT_FALSE(second.try_acquire());
    first.reset();
    EXPECT_TRUE(second.try_acquire());
}

TEST(WorldsLock, AcquireWaitsForTheHolderWithinItsLimit) {
    const test::TempDir dir;
    struct Case {
        const char* name;
        std::chrono::milliseconds hold, timeout;
        bool acquired;
    } cases[] = {
        {"holder lets go in time", 400ms, 20s, true},
        {"holder keeps it past the limit", 60s, 300ms, false},
    };
    for (const auto& c : cases) {
        auto child = holder(dir.path(), c.hold);
        WorldsLock lock(dir.path());
        const auto start = Clock::now();
        EXPECT_EQ(lock.acquire(c.timeout), c.acquired) << c.name;
        const auto took = Clock::now() - start;
        if (c.acquired) {
            EXPECT_LT(took, 15s) << c.name << ": taken once the holder ended, not at the limit";
        } else {
            EXPECT_GE(took, c.timeout) << c.name;
            EXPECT_LT(took, c.timeout + 5s) << c.name;
        }
    }
}

TEST(WorldsLock, WaitingProcessGetsItWhenWeRelease) {
    const test::TempDir dir;
    WorldsLock lock(dir.path());
    ASSERT_TRUE(lock.try_acquire());
    ChildProcess child({BRM_LOCK_HOLDER, dir.path().string(), "0", "20000"});
    std::this_thread::sleep_for(200ms);  // let it start waiting; it must not get the lock yet
    EXPECT_FALSE(child.wait(0ms));
    lock.release();
    EXPECT_EQ(child.read_line(10s), std::optional<std::string>("held"));
    EXPECT_EQ(child.wait(10s), std::optional<int>(0));
}

TEST(WorldsLock, AFolderThatCannotHoldTheFileIsAnFsError) {
    const test::TempDir dir;
    test::write_file(dir / "archivo", "no soy una carpeta");
    WorldsLock lock(dir / "archivo");
    EXPECT_THROW(lock.try_acquire(), FsError);
    EXPECT_FALSE(lock.held());
}

}  // namespace
}  // namespace brm::config
#endif
