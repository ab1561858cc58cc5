// The Flow coroutine type and run_sync: typed values, errors at the suspension point, sub-flows
// and the driver's view of the requests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "sync/flow.h"
#include "sync/runner.h"

namespace brm::flows {
namespace {

// Drives a flow by hand and records what it emits, answering Work/Ask by calling them.
struct Recorder {
    std::vector<std::string> seen;

    template <class T>
    void drive(Flow<T>& flow) {
        Outcome next;
        while (auto r = flow.core().resume(std::exchange(next, Outcome{}))) {
            if (auto* w = std::get_if<Work>(&*r)) {
                seen.push_back("work:" + w->status.value_or("<none>"));
                next = answer(w->fn);
            } else if (auto* a = std::get_if<Ask>(&*r)) {
                seen.push_back("ask");
                next = answer(a->fn);
            } else if (auto* s = std::get_if<Status>(&*r)) {
                seen.push_back("status:" + s->text);
            } else {
                seen.push_back("unknown:" + std::get<Unknown>(*r).shown);
            }
        }
    }

    static Outcome answer(const std::function<std::any()>& fn) {
        try {
            return Outcome::resume(fn());
        } catch (...) {
            return Outcome::raise(std::current_exception());
        }
    }
};

// Counts live instances, to see frames end.
struct Probe {
    explicit Probe(int& live) : live_(live) { ++live_; }
    ~Probe() { --live_; }
    int& live_;
};

TEST(Flow, CreatingAFlowRunsNoneOfItsCode) {
    bool ran = false;
    auto make = [&]() -> Flow<int> {
        ran = true;
        co_return 7;
    };
    auto flow = make();
    EXPECT_FALSE(ran);
    EXPECT_EQ(run_sync(std::move(flow)), 7);
    EXPECT_TRUE(ran);
}

Flow<std::string> typed_values() {
    int n = co_await work([] { return 41; });
    std::string s = co_await ask([] { return std::string("abc"); });
    co_await work([] {});  // void function: void value
    auto owned = co_await work([] { return std::make_unique<int>(5); });  // move-only
    const std::string label = "x";
    const auto& ref = co_await ask([&]() -> const std::string& { return label; });
    co_return std::to_string(n + 1) + s + std::to_string(*owned) + ref;
}

TEST(Flow, RequestsGiveTheFlowTypedValues) {
    EXPECT_EQ(run_sync(typed_values()), "42abc5x");
}

TEST(Flow, MoveOnlyResultLeavesRunSync) {
    auto make = []() -> Flow<std::unique_ptr<int>> { co_return std::make_unique<int>(3); };
    EXPECT_EQ(*run_sync(make()), 3);
}

// Each request kind fails; the flow catches at the co_await and goes on.
Flow<std::vector<std::string>> catches_everything() {
    std::vector<std::string> got;
    try {
        co_await work([]() -> int { throw FsError("disco lleno"); });
        got.push_back("no llegó");
    } catch (const FsError& e) {
        got.push_back(std::string("work:") + e.what());
    }
    try {
        co_await ask([] { throw ArchiveError("zip roto"); });
    } catch (const ArchiveError& e) {
        got.push_back(std::string("ask:") + e.what());
    }
    got.push_back("sigue:" + std::to_string(co_await work([] { return 1; })));
    co_return got;
}

TEST(Flow, ErrorsOfRequestsAreRaisedAtTheCoAwait) {
    EXPECT_EQ(run_sync(catches_everything()),
              (std::vector<std::string>{"work:disco lleno", "ask:zip roto", "sigue:1"}));
}

TEST(Flow, AnUncaughtErrorLeavesRunSyncUnchanged) {
    auto make = []() -> Flow<void> {
        co_await status("antes");
        co_await work([] { throw GameNotStartedError("Valheim no arrancó."); });
    };
    try {
        run_sync(make());
        FAIL() << "no error";
    } catch (const GameNotStartedError& e) {
        EXPECT_STREQ(e.what(), "Valheim no arrancó.");
    }
}

TEST(Flow, RunSyncAnswersStatusAndUnknownValuesWithAbsent) {
    auto make = []() -> Flow<int> {
        co_await status("Texto…");
        co_await emit_value(42);
        co_await emit_value(std::string("algo"));
        co_return co_await work([] { return 9; });
    };
    EXPECT_EQ(run_sync(make()), 9);
}

// Three levels; each level emits requests before and after its sub-flow.
Flow<int> level3() {
    co_await status("3");
    co_return co_await work([] { return 3; }, "w3");
}
Flow<int> level2() {
    co_await status("2");
    int inner = co_await level3();
    int asked = co_await ask([] { return 20; });
    co_return inner + asked;
}
Flow<int> level1() {
    int inner = co_await level2();
    co_await status("1 " + std::to_string(inner));
    co_return inner * 10;
}

TEST(Flow, SubFlowsForwardEveryRequestToTheDriverInOrder) {
    Recorder rec;
    auto flow = level1();
    rec.drive(flow);
    EXPECT_EQ(rec.seen,
              (std::vector<std::string>{"status:2", "status:3", "work:w3", "ask", "status:1 23"}));
    EXPECT_EQ(flow.promise().take(), 230);
}

Flow<void> failing_leaf() {
    co_await status("hoja");
    throw BadAnswerError("falló la hoja");
}
Flow<std::string> catches_sub_flow() {
    std::string got;
    try {
        co_await failing_leaf();
        got = "no llegó";
    } catch (const BadAnswerError& e) {
        got = e.what();
    }
    co_return got + " y siguió con " + std::to_string(co_await work([] { return 2; }));
}

TEST(Flow, ASubFlowsErrorIsRaisedInTheOuterFlowAtThatPoint) {
    EXPECT_EQ(run_sync(catches_sub_flow()), "falló la hoja y siguió con 2");
    // Uncaught two levels up, it ends the root with the same error.
    auto outer = []() -> Flow<int> {
        co_await failing_leaf();
        co_return 1;
    };
    auto middle = [&]() -> Flow<int> { co_return co_await outer(); };
    EXPECT_THROW(run_sync(middle()), BadAnswerError);
}

TEST(Flow, AnErrorRaisedByTheDriverReachesTheInnermostSubFlow) {
    auto inner = []() -> Flow<std::string> {
        try {
            co_await status("espera");
        } catch (const ProgrammingError& e) {
            co_return std::string("atrapado: ") + e.what();
        }
        co_return "sin error";
    };
    auto outer = [&]() -> Flow<std::string> { co_return co_await inner(); };
    auto flow = outer();
    auto first = flow.core().resume({});
    ASSERT_TRUE(first && std::holds_alternative<Status>(*first));
    auto end = flow.core().resume(Outcome::raise(std::make_exception_ptr(ProgrammingError("x"))));
    EXPECT_FALSE(end);
    EXPECT_TRUE(flow.core().done());
    EXPECT_EQ(flow.promise().take(), "atrapado: x");
    EXPECT_FALSE(flow.core().resume({}));  // resuming an ended flow does nothing
}

Flow<int> chain(int depth) {
    if (depth == 0)
        co_return co_await work([] { return 0; });
    co_return 1 + co_await chain(depth - 1);
}

TEST(Flow, DeepChainsOfSubFlowsAndLongRunsOfRequestsKeepTheStackFlat) {
    // 100,000 levels: an 8 MB stack survives 10,000 frames resumed by symmetric transfer
    // under ASan, but not this many.
    EXPECT_EQ(run_sync(chain(100000)), 100000);
    auto many = []() -> Flow<long> {
        long sum = 0;
        for (int i = 0; i < 10000; ++i) {
            co_await status("paso");
            sum += co_await work([i] { return i; });
        }
        co_return sum;
    };
    EXPECT_EQ(run_sync(many()), 10000L * 9999 / 2);
}

TEST(Flow, RequestTextsBuiltInsideTheCoAwaitSurvive) {
    // Short texts live inside std::string; a request moved into the frame without its
    // constructor would leave them pointing at freed memory.
    auto make = []() -> Flow<void> {
        std::string name = "Mundo";
        co_await work([] {}, "Bajando " + name + "…");
        co_await work([] {}, "ab");
        co_await work([] {}, "");
        co_await work([] {});
        co_await status("c" + std::string("d"));
        co_await emit_value("corto");
    };
    Recorder rec;
    auto flow = make();
    rec.drive(flow);
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"work:Bajando Mundo…", "work:ab", "work:",
                                                  "work:<none>", "status:cd", "unknown:corto"}));
}

TEST(Flow, DestroyingASuspendedFlowEndsEveryFrameOfItsChain) {
    int live = 0;
    auto inner = [&]() -> Flow<int> {
        Probe p(live);
        co_await status("en el medio");
        co_return 1;
    };
    auto outer = [&]() -> Flow<int> {
        Probe p(live);
        co_return co_await inner();
    };
    {
        auto flow = outer();
        ASSERT_TRUE(flow.core().resume({}));
        EXPECT_EQ(live, 2);
    }
    EXPECT_EQ(live, 0);
}

}  // namespace
}  // namespace brm::flows
