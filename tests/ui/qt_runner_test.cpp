// The Runner on the Qt event loop: real timers, real worker threads, nested event loops of
// dialogs, and leaving the loop while a worker still runs. Every loop has a watchdog, so a
// failure ends the test instead of hanging it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "sync/flow.h"
#include "sync/runner.h"
#include "ui/qt_scheduler.h"

namespace brm::flows {
namespace {

using namespace std::chrono_literals;
using V = std::vector<std::string>;

constexpr int WATCHDOG_MS = 10000;

// Runs `loop` until it quits or the watchdog fires; false when the watchdog ended it.
bool run_guarded(QEventLoop& loop) {
    bool timed_out = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        loop.quit();
    });
    watchdog.start(WATCHDOG_MS);
    loop.exec();
    return !timed_out;
}

TEST(QtScheduler, RunsTasksOnTheLoopByDelayThenPostingOrder) {
    ui::QtScheduler sched;
    QEventLoop loop;
    V order;
    sched.post(30, [&] {
        order.push_back("30");
        loop.quit();
    });
    sched.post(0, [&] { order.push_back("0a"); });
    sched.post(5, [&] { order.push_back("5"); });
    sched.post(0, [&] { order.push_back("0b"); });
    EXPECT_TRUE(order.empty()) << "post never runs the task itself";
    ASSERT_TRUE(run_guarded(loop));
    EXPECT_EQ(order, (V{"0a", "0b", "5", "30"}));
}

TEST(QtScheduler, TasksOfADestroyedSchedulerNeverRun) {
    bool ran = false;
    {
        ui::QtScheduler sched;
        sched.post(0, [&] { ran = true; });
    }
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    ASSERT_TRUE(run_guarded(loop));
    EXPECT_FALSE(ran);
}

TEST(QtRunner, RunsAFlowWithWorkersToItsEndOnTheLoop) {
    ui::QtScheduler sched;
    V events;
    Runner runner(
        sched, [&](const std::string& s) { events.push_back("status:" + s); },
        [&](bool b) { events.push_back(b ? "busy:1" : "busy:0"); });
    const auto ui_thread = std::this_thread::get_id();
    auto make = [&]() -> Flow<int> {
        int a = co_await work(
            [] {
                std::this_thread::sleep_for(30ms);
                return 20;
            },
            "Bajando…");
        int b = co_await ask([&] { return std::this_thread::get_id() == ui_thread ? 1 : -100; });
        co_await status("Casi…");
        co_return a + b + (std::this_thread::get_id() == ui_thread ? 0 : -1000);
    };
    QEventLoop loop;
    std::optional<int> result;
    ASSERT_TRUE(runner.start(make(), [&](std::optional<int> r, std::exception_ptr) {
        result = r;
        loop.quit();
    }));
    ASSERT_TRUE(run_guarded(loop));
    EXPECT_EQ(result, 21);
    EXPECT_EQ(events, (V{"busy:1", "status:Bajando…", "status:Casi…", "busy:0", "status:"}));
}

// A modal dialog opened by the window (outside any flow) waits in a nested loop; a flow
// started from inside it still runs to its end there.
TEST(QtRunner, AFlowRunsInsideANestedDialogLoop) {
    ui::QtScheduler sched;
    Runner runner(sched);
    QEventLoop outer;
    int nested_depth_at_done = -1;
    int depth = 0;
    QTimer::singleShot(0, &outer, [&] {
        QEventLoop dialog;
        ++depth;
        auto make = []() -> Flow<int> {
            co_await status("en el diálogo");
            co_return co_await work([] {
                std::this_thread::sleep_for(20ms);
                return 3;
            });
        };
        runner.start(make(), [&](std::optional<int>, std::exception_ptr) {
            nested_depth_at_done = depth;
            dialog.quit();
        });
        run_guarded(dialog);
        --depth;
        outer.quit();
    });
    ASSERT_TRUE(run_guarded(outer));
    EXPECT_EQ(nested_depth_at_done, 1);
    EXPECT_FALSE(runner.busy());
}

// An Ask whose dialog runs a nested loop: timers keep firing inside it, and another runner's
// flow is stepped through its polls until it ends; then the first flow goes on.
TEST(QtRunner, AnAskWithANestedLoopKeepsTimersAndOtherFlowsGoing) {
    ui::QtScheduler sched;
    Runner main_runner(sched);
    Runner other_runner(sched);
    V events;
    auto other = [&]() -> Flow<void> {
        events.push_back("other: start");
        co_await work([] { std::this_thread::sleep_for(20ms); });
        co_await status("otro");
        events.push_back("other: end");
    };
    auto dialog_answer = [&] {
        QEventLoop dialog;
        int ticks = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(5);
        other_runner.start(other(), [&](std::exception_ptr) {
            events.push_back("other: done");
            // The dialog closes once the other flow has ended and some ticks were seen.
            QTimer::singleShot(30, &dialog, &QEventLoop::quit);
        });
        EXPECT_FALSE(main_runner.start(other(), {})) << "the asking runner is busy";
        run_guarded(dialog);
        events.push_back("dialog closed");
        return ticks;
    };
    auto make = [&]() -> Flow<int> {
        int ticks = co_await ask(dialog_answer);
        events.push_back("main: after ask");
        co_return ticks;
    };
    QEventLoop loop;
    std::optional<int> ticks;
    main_runner.start(make(), [&](std::optional<int> r, std::exception_ptr) {
        ticks = r;
        loop.quit();
    });
    ASSERT_TRUE(run_guarded(loop));
    ASSERT_TRUE(ticks);
    EXPECT_GT(*ticks, 0);
    EXPECT_EQ(events,
              (V{"other: start", "other: end", "other: done", "dialog closed", "main: after ask"}));
}

// Closing the last window ends the event loop even while a Work runs; the Runner and its
// scheduler then go, and the worker finishes on its own without touching freed memory.
TEST(QtRunner, LeavingTheLoopWithAWorkerSleepingIsSafe) {
    auto frame_gone = std::make_shared<std::atomic<bool>>(false);
    auto worker_done = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    struct Probe {
        std::shared_ptr<std::atomic<bool>> gone;
        ~Probe() { *gone = true; }
    };
    bool done_called = false;
    {
        auto sched = std::make_unique<ui::QtScheduler>();
        auto runner = std::make_unique<Runner>(*sched);
        auto make = [](std::shared_ptr<std::atomic<bool>> gone,
                       std::shared_ptr<std::atomic<bool>> finished,
                       std::shared_ptr<std::atomic<bool>> go) -> Flow<std::string> {
            Probe probe{gone};
            std::string text = "texto local del flujo, más largo que un texto corto";
            auto r = co_await work([&] {
                // Sleeps until the test lets it go (at most a few seconds).
                for (int i = 0; i < 5000 && !*go; ++i)
                    std::this_thread::sleep_for(1ms);
                *finished = true;
                return text + "!";
            });
            co_return r;
        };
        runner->start(make(frame_gone, worker_done, release),
                      [&](std::optional<std::string>, std::exception_ptr) { done_called = true; });
        // The window closes while the worker sleeps.
        QTimer::singleShot(50, QCoreApplication::instance(), &QCoreApplication::quit);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, QCoreApplication::instance(),
                         &QCoreApplication::quit);
        watchdog.start(WATCHDOG_MS);
        QCoreApplication::exec();
        EXPECT_TRUE(runner->busy());
        EXPECT_FALSE(*worker_done) << "the loop ended before the worker";
        runner.reset();
        sched.reset();
    }
    *release = true;
    for (int i = 0; i < 500 && !*frame_gone; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(*worker_done);
    EXPECT_TRUE(*frame_gone) << "the worker ends the frame it kept";
    // Nothing is called back later either.
    QEventLoop loop;
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    ASSERT_TRUE(run_guarded(loop));
    EXPECT_FALSE(done_called);
}

}  // namespace
}  // namespace brm::flows
