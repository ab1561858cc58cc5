// The Runner on a manual scheduler: callback order, refusal while busy, the error line, Work on
// worker threads, statuses, unknown requests and sub-flows.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "support/log_capture.h"
#include "sync/flow.h"
#include "support/manual_scheduler.h"
#include "sync/runner.h"

namespace brm::flows {
namespace {

// A runner on a manual clock whose callbacks write one line each into `events`.
struct RunnerTest : ::testing::Test {
    ManualScheduler sched;
    std::vector<std::string> events;
    Runner runner{sched, [this](const std::string& s) { events.push_back("status:" + s); },
                  [this](bool b) { events.push_back(b ? "busy:1" : "busy:0"); }};

    // on_done for a Flow<T>: records "done:{result}" or "error:{message}".
    template <class T>
    OnDone<T> record() {
        if constexpr (std::is_void_v<T>) {
            return
                [this](std::exception_ptr e) { events.push_back(e ? "error:" + what(e) : "done"); };
        } else {
            return [this](std::optional<T> r, std::exception_ptr e) {
                if (e) {
                    events.push_back(std::string("error:") + what(e) + (r ? " +result" : ""));
                } else {
                    events.push_back("done:" + show(*r));
                }
            };
        }
    }
    static std::string what(std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            return x.what();
        }
    }
    static std::string show(const std::string& s) { return s; }
    static std::string show(int n) { return std::to_string(n); }

    // Runs the scheduler until the runner is idle (workers included), bounded in real time.
    void finish() {
        ASSERT_TRUE(sched.run_until([&] { return !runner.busy(); }));
    }
};

using V = std::vector<std::string>;

TEST_F(RunnerTest, AFlowWithoutRequestsFinishesOnTheNextTurnInOrder) {
    bool ran = false;
    auto make = [&]() -> Flow<int> {
        ran = true;
        co_return 42;
    };
    EXPECT_TRUE(runner.start(make(), record<int>()));
    EXPECT_TRUE(runner.busy());
    EXPECT_EQ(events, V{"busy:1"});
    EXPECT_FALSE(ran) << "the first step is scheduled, not run inside start";
    EXPECT_EQ(sched.next_delay(), 0);
    sched.run_next();
    EXPECT_FALSE(runner.busy());
    EXPECT_EQ(events, (V{"busy:1", "busy:0", "status:", "done:42"}));
    EXPECT_EQ(sched.pending(), 0u);
}

TEST_F(RunnerTest, StartWhileBusyIsRefusedAndChangesNothing) {
    bool second_ran = false;
    auto first = []() -> Flow<int> {
        co_await status("uno");
        co_return 1;
    };
    auto second = [&]() -> Flow<int> {
        second_ran = true;
        co_return 2;
    };
    ASSERT_TRUE(runner.start(first(), record<int>()));
    sched.run_next();  // the first flow is now suspended on its Status
    EXPECT_FALSE(runner.start(second(), [&](std::optional<int>, std::exception_ptr) {
        events.push_back("second done");
    }));
    EXPECT_TRUE(runner.busy());
    finish();
    EXPECT_FALSE(second_ran);
    EXPECT_EQ(events, (V{"busy:1", "status:uno", "busy:0", "status:", "done:1"}));
}

TEST_F(RunnerTest, AnEmptyFlowIsRefusedAtOnceAndLeavesTheRunnerIdle) {
    auto make = []() -> Flow<int> { co_return 1; };
    auto flow = make();
    auto taken = std::move(flow);
    EXPECT_THROW(runner.start(std::move(flow), record<int>()), ProgrammingError);
    EXPECT_FALSE(runner.busy());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(sched.pending(), 0u);
}

TEST_F(RunnerTest, AFlowFailingBeforeItsFirstRequestIsLoggedThenReported) {
    test::LogCapture log;
    auto make = []() -> Flow<int> {
        throw FsError("No se pudo leer «x»: no existe");
        co_return 0;
    };
    bool logged_before_done = false;
    auto recorded = record<int>();
    runner.start(make(), [&](std::optional<int> r, std::exception_ptr e) {
        logged_before_done = log.contains("flujo terminó con error");
        recorded(std::move(r), e);
    });
    finish();
    EXPECT_TRUE(logged_before_done) << "the error line is written before on_done runs";
    EXPECT_EQ(events, (V{"busy:1", "busy:0", "status:", "error:No se pudo leer «x»: no existe"}));
    const auto text = log.text();
    EXPECT_NE(text.find("ERROR brm.runner: flujo terminó con error\n"
                        "FsError: No se pudo leer «x»: no existe"),
              std::string::npos)
        << text;
    // Exactly one error line.
    EXPECT_EQ(text.find("flujo terminó con error"), text.rfind("flujo terminó con error"));
}

TEST_F(RunnerTest, TheErrorLineCarriesNestedCauses) {
    test::LogCapture log;
    auto make = []() -> Flow<void> {
        co_await work([] {
            try {
                throw FsError("sin permiso");
            } catch (...) {
                std::throw_with_nested(ArchiveError("no se pudo abrir el archivo"));
            }
        });
    };
    runner.start(make(), record<void>());
    finish();
    EXPECT_NE(log.text().find("ArchiveError: no se pudo abrir el archivo\n"
                              "Causado por FsError: sin permiso"),
              std::string::npos)
        << log.text();
}

TEST_F(RunnerTest, ASuccessfulFlowWritesNoErrorLine) {
    test::LogCapture log;
    auto make = []() -> Flow<void> { co_await status("x"); };
    runner.start(make(), record<void>());
    finish();
    EXPECT_FALSE(log.contains("brm.runner")) << log.text();
    EXPECT_EQ(events.back(), "done");
}

TEST_F(RunnerTest, WorkStatusIsShownOnlyWhenPresentAndNotEmpty) {
    struct Case {
        std::optional<std::string> status;
        V expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {"busy:1", "status:antes", "busy:0", "status:", "done"}},
        {"", {"busy:1", "status:antes", "busy:0", "status:", "done"}},
        {"Bajando…", {"busy:1", "status:antes", "status:Bajando…", "busy:0", "status:", "done"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.value_or("<absent>"));
        events.clear();
        auto make = [&]() -> Flow<void> {
            co_await status("antes");
            co_await work([] {}, c.status);
        };
        ASSERT_TRUE(runner.start(make(), record<void>()));
        finish();
        EXPECT_EQ(events, c.expected);
    }
}

TEST_F(RunnerTest, AnEmptyStatusIsPassedOnToClearTheLine) {
    auto make = []() -> Flow<void> {
        co_await status("algo");
        co_await status("");
    };
    runner.start(make(), record<void>());
    finish();
    EXPECT_EQ(events, (V{"busy:1", "status:algo", "status:", "busy:0", "status:", "done"}));
}

TEST_F(RunnerTest, EachStepReturnsToTheEventLoopBeforeTheFlowGoesOn) {
    int reached = 0;
    auto make = [&]() -> Flow<void> {
        reached = 1;
        co_await status("a");
        reached = 2;
        co_await ask([] {});
        reached = 3;
    };
    runner.start(make(), record<void>());
    for (int expected : {1, 2, 3}) {
        sched.run_next();
        EXPECT_EQ(reached, expected);
    }
    EXPECT_FALSE(runner.busy());
}

TEST_F(RunnerTest, WorkRunsOnAWorkerAndAskOnTheSchedulersThread) {
    const auto ui = std::this_thread::get_id();
    auto make = [&]() -> Flow<std::string> {
        auto work_thread = co_await work([] { return std::this_thread::get_id(); });
        auto ask_thread = co_await ask([] { return std::this_thread::get_id(); });
        bool flow_on_ui = std::this_thread::get_id() == ui;
        co_return std::string(work_thread != ui ? "work-worker " : "work-ui ") +
            (ask_thread == ui ? "ask-ui " : "ask-worker ") + (flow_on_ui ? "flow-ui" : "flow-?");
    };
    runner.start(make(), record<std::string>());
    finish();
    EXPECT_EQ(events.back(), "done:work-worker ask-ui flow-ui");
}

TEST_F(RunnerTest, AWorkOutcomeIsTakenOnlyByThePollEvery60Ms) {
    std::atomic<bool> release = false;
    std::atomic<bool> returned = false;
    auto make = [&]() -> Flow<int> {
        co_return co_await work([&] {
            while (!release)
                std::this_thread::yield();
            returned = true;
            return 5;
        });
    };
    runner.start(make(), record<int>());
    sched.run_next();  // the flow emits its Work
    EXPECT_EQ(sched.next_delay(), 60);
    sched.advance(600);  // ten polls find nothing; each schedules the next
    EXPECT_TRUE(runner.busy());
    EXPECT_EQ(sched.next_delay(), 60);
    release = true;
    while (!returned)
        std::this_thread::yield();
    EXPECT_TRUE(runner.busy()) << "nothing runs until the poll";
    const auto before = sched.now();
    finish();
    // The outcome is taken by a poll, on the 60 ms grid.
    EXPECT_GT(sched.now() - before, 0);
    EXPECT_EQ((sched.now() - before) % 60, 0);
    EXPECT_EQ(events.back(), "done:5");
}

TEST_F(RunnerTest, ErrorsOfWorkAndAskAreRaisedIntoTheFlow) {
    auto make = []() -> Flow<std::string> {
        std::string got;
        try {
            co_await work([] { throw FsError("w"); });
        } catch (const FsError& e) {
            got += std::string("work:") + e.what();
        }
        try {
            (void)co_await ask([]() -> bool { throw ArchiveError("a"); });
        } catch (const ArchiveError& e) {
            got += std::string(" ask:") + e.what();
        }
        co_return got;
    };
    runner.start(make(), record<std::string>());
    finish();
    EXPECT_EQ(events.back(), "done:work:w ask:a");
}

TEST_F(RunnerTest, AnUnknownRequestIsRaisedIntoTheFlowAsAProgrammingError) {
    auto catching = []() -> Flow<std::string> {
        std::string got;
        try {
            co_await emit_value(42);
        } catch (const ProgrammingError& e) {
            got = e.what();
        }
        co_return got + " / " + std::to_string(co_await work([] { return 1; }));
    };
    runner.start(catching(), record<std::string>());
    finish();
    EXPECT_EQ(events.back(), "done:pedido desconocido: 42 / 1");

    test::LogCapture log;
    auto uncaught = []() -> Flow<void> { co_await emit_value("hola"); };
    runner.start(uncaught(), record<void>());
    finish();
    EXPECT_EQ(events.back(), "error:pedido desconocido: hola");
    EXPECT_TRUE(log.contains("ProgrammingError: pedido desconocido: hola")) << log.text();
}

TEST_F(RunnerTest, OnDoneMayStartTheNextFlow) {
    auto first = []() -> Flow<int> { co_return 1; };
    auto second = []() -> Flow<int> {
        co_await status("dos");
        co_return 2;
    };
    bool accepted = false;
    runner.start(first(), [&](std::optional<int> r, std::exception_ptr) {
        events.push_back("done:" + std::to_string(*r));
        accepted = runner.start(second(), record<int>());
    });
    finish();
    sched.run_until([] { return false; });  // the second flow to its end
    EXPECT_TRUE(accepted);
    EXPECT_EQ(events, (V{"busy:1", "busy:0", "status:", "done:1", "busy:1", "status:dos", "busy:0",
                         "status:", "done:2"}));
}

TEST_F(RunnerTest, AStatusSetByOnDoneStays) {
    std::string line;
    Runner r(sched, [&](const std::string& s) { line = s; });
    auto make = []() -> Flow<void> { co_await status("trabajando"); };
    r.start(make(), [&](std::exception_ptr) { line = "Error: algo"; });
    sched.run_until([&] { return !r.busy(); });
    EXPECT_EQ(line, "Error: algo");
}

TEST_F(RunnerTest, SubFlowsRunInlineUnderTheRunner) {
    auto leaf = [](int n) -> Flow<int> {
        co_await status("hoja " + std::to_string(n));
        co_return co_await work([n] { return n; });
    };
    auto middle = [&]() -> Flow<int> {
        int a = co_await leaf(1);
        int b = co_await leaf(2);
        co_return a + b;
    };
    auto root = [&]() -> Flow<int> {
        int m = co_await middle();
        int asked = co_await ask([] { return 10; });
        co_return m + asked;
    };
    runner.start(root(), record<int>());
    finish();
    EXPECT_EQ(events,
              (V{"busy:1", "status:hoja 1", "status:hoja 2", "busy:0", "status:", "done:13"}));
}

Flow<int> deep(int depth) {
    if (depth == 0)
        co_return co_await ask([] { return 0; });
    co_return 1 + co_await deep(depth - 1);
}

TEST_F(RunnerTest, DeepChainsAndLongRunsOfRequestsDoNotOverflow) {
    runner.start(deep(100000), record<int>());  // deep enough to overflow a recursive resume
    finish();
    EXPECT_EQ(events.back(), "done:100000");

    auto many = []() -> Flow<int> {
        int n = 0;
        for (int i = 0; i < 10000; ++i)
            n += co_await ask([] { return 1; });
        co_return n;
    };
    runner.start(many(), record<int>());
    finish();
    EXPECT_EQ(events.back(), "done:10000");
}

TEST_F(RunnerTest, OnDoneGetsAMoveOnlyResult) {
    auto make = []() -> Flow<std::unique_ptr<int>> {
        co_return co_await work([] { return std::make_unique<int>(8); });
    };
    int got = 0;
    runner.start(make(),
                 [&](std::optional<std::unique_ptr<int>> r, std::exception_ptr) { got = **r; });
    finish();
    EXPECT_EQ(got, 8);
}

TEST(RunnerLifetime, StepsScheduledBeforeTheRunnerWasDestroyedDoNothing) {
    ManualScheduler sched;
    int live = 0;
    bool called = false;
    {
        Runner runner(sched, {}, [&](bool) { called = true; });
        auto make = [&]() -> Flow<void> {
            ++live;
            co_await status("x");
        };
        runner.start(make(), [&](std::exception_ptr) { called = true; });
        called = false;
    }
    while (sched.run_next()) {
    }
    EXPECT_EQ(live, 0);
    EXPECT_FALSE(called);
}

TEST(RunnerLifetime, ARunnerDestroyedDuringAnAskIsNotTouchedAfterwards) {
    // The window closes while a dialog of the flow is open.
    ManualScheduler sched;
    auto runner = std::make_unique<Runner>(sched);
    int live = 0;
    struct Probe {
        explicit Probe(int& n) : n_(n) { ++n_; }
        ~Probe() { --n_; }
        int& n_;
    };
    auto make = [&]() -> Flow<int> {
        Probe p(live);
        co_return co_await ask([&] {
            runner.reset();
            return 1;
        });
    };
    bool done = false;
    runner->start(make(), [&](std::optional<int>, std::exception_ptr) { done = true; });
    while (sched.run_next()) {
    }
    EXPECT_FALSE(runner);
    EXPECT_EQ(live, 0);
    EXPECT_FALSE(done);
}

TEST(RunnerLifetime, AWorkerOutlivingItsRunnerEndsTheFlowFrameItself) {
    ManualScheduler sched;
    auto frame_gone = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    struct Probe {
        std::shared_ptr<std::atomic<bool>> gone;
        ~Probe() { *gone = true; }
    };
    bool done_called = false;
    {
        Runner runner(sched);
        auto make = [](std::shared_ptr<std::atomic<bool>> gone,
                       std::shared_ptr<std::atomic<bool>> go) -> Flow<int> {
            Probe probe{gone};
            std::string local = "una variable local del flujo que el trabajo lee";
            co_return co_await work([&] {
                while (!*go)
                    std::this_thread::yield();
                return static_cast<int>(local.size());  // the frame must still be there
            });
        };
        runner.start(make(frame_gone, release),
                     [&](std::optional<int>, std::exception_ptr) { done_called = true; });
        sched.run_next();  // the worker starts
    }
    EXPECT_FALSE(*frame_gone) << "the worker still holds the frame";
    *release = true;
    for (int i = 0; i < 5000 && !*frame_gone; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(*frame_gone);
    while (sched.run_next()) {
    }
    EXPECT_FALSE(done_called);
}

}  // namespace
}  // namespace brm::flows
