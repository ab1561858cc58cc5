// The figures of a running Work: their text for the status line, and how the Runner hands them
// to the window and stops a Work when the player cancels.

#include "sync/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/errors.h"
#include "support/log_capture.h"
#include "support/manual_scheduler.h"
#include "sync/runner.h"

namespace brm::flows {
namespace {

using namespace std::chrono_literals;
constexpr std::uint64_t MiB = 1024 * 1024;

TEST(ProgressText, FiguresForWhatIsKnown) {
    struct Case {
        const char* name;
        Progress p;
        const char* text;
    } cases[] = {
        {"the issue's example",
         {210 * MiB, 560 * MiB, 48.0 * MiB},
         "37 % · 210 MB de 560 MB · 48 MB/s · quedan 8 s"},
        {"no speed yet", {210 * MiB, 560 * MiB, {}}, "37 % · 210 MB de 560 MB"},
        {"no total", {210 * MiB, {}, 48.0 * MiB}, "210 MB · 48 MB/s"},
        {"nothing known yet", {0, {}, {}}, ""},
        {"decimal point below ten, as fmt_size writes it",
         {1536 * 1024, 9 * MiB + 900 * 1024, 850.0 * 1024},
         "15 % · 1.5 MB de 9.9 MB · 850 KB/s · quedan 11 s"},
        {"rounded down: 99.9 % is not complete", {999, 1000, {}}, "99 % · 999 B de 1000 B"},
        {"complete: no time left",
         {560 * MiB, 560 * MiB, 48.0 * MiB},
         "100 % · 560 MB de 560 MB · 48 MB/s"},
        {"more than announced counts as complete", {600, 500, {}}, "100 % · 500 B de 500 B"},
        {"minutes and seconds",
         {0, 1024 * MiB, 8.0 * MiB},
         "0 % · 0 B de 1.0 GB · 8.0 MB/s · quedan 2 min 8 s"},
        {"hours",
         {0, 40ull * 1024 * MiB, 10.0 * MiB},
         "0 % · 0 B de 40 GB · 10 MB/s · quedan 1 h 9 min"},
        {"thousands without a mark, which would read as a decimal point",
         {0, 1023 * MiB, {}},
         "0 % · 0 B de 1023 MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(progress_text(c.p), c.text) << c.name;
}

TEST(ProgressText, StatusLineKeepsTheStatusText) {
    EXPECT_EQ(status_line("Bajando Midgard…", std::nullopt), "Bajando Midgard…");
    EXPECT_EQ(status_line("Bajando Midgard…", Progress{}), "Bajando Midgard…");
    EXPECT_EQ(status_line("Bajando Midgard…", Progress{512, 1024, {}}),
              "Bajando Midgard…  50 % · 512 B de 1.0 KB");
}

// A Runner on a manual scheduler whose window records every report.
struct Driven {
    ManualScheduler sched;
    std::vector<std::optional<Progress>> reports;
    std::function<void(const std::optional<Progress>&)> also = [](const auto&) {};
    Runner runner{sched, {}, {}, [this](const std::optional<Progress>& p) {
                      reports.push_back(p);
                      also(p);
                  }};
    std::exception_ptr error;
    bool done = false;

    template <class T>
    void drive(Flow<T> flow) {
        ASSERT_TRUE(runner.start(std::move(flow), [this](auto&&... args) {
            ((void)args, ...);
            error = std::get<sizeof...(args) - 1>(std::forward_as_tuple(args...));
            done = true;
        }));
        ASSERT_TRUE(sched.run_until([&] { return done; }, 20s));
    }
};

// Moves `total` bytes in steps, a little at a time, like a transfer.
Flow<int> steady(std::uint64_t total, std::uint64_t step) {
    co_await work(
        [=](WorkContext& w) {
            w.set_total(total);
            for (std::uint64_t done = 0; done < total;) {
                done = std::min(total, done + step);
                w.set_done(done);
                w.set_done(done / 2);  // a lower figure is ignored
                std::this_thread::sleep_for(15ms);
            }
        },
        std::string("Moviendo…"));
    co_await work([] {});  // a Work without figures
    co_return 1;
}

TEST(RunnerProgress, FiguresNeverGoBackAndReachCompleteOnce) {
    Driven d;
    d.drive(steady(1000, 100));
    ASSERT_FALSE(d.error);
    ASSERT_GE(d.reports.size(), 3u);
    std::uint64_t last = 0;
    int complete = 0;
    std::size_t i = 0;
    for (; i < d.reports.size() && d.reports[i]; ++i) {
        EXPECT_GE(d.reports[i]->done, last) << "report " << i;
        last = d.reports[i]->done;
        complete +=
            d.reports[i]->total == std::optional<std::uint64_t>(1000) && d.reports[i]->done == 1000;
    }
    EXPECT_EQ(complete, 1);
    ASSERT_LT(i, d.reports.size());
    EXPECT_EQ(last, 1000u) << "the last figures of the Work are complete";
    // Then the bar goes back to indeterminate, once, and stays so for the Work without figures.
    EXPECT_EQ(i, d.reports.size() - 1);
}

// Spins until cancelled; counts its starts.
Flow<void> until_cancelled(std::atomic<int>& starts) {
    co_await work(
        [&](WorkContext& w) {
            ++starts;
            w.set_total(100);
            while (!w.cancelled()) {
                w.set_done(1);
                std::this_thread::sleep_for(2ms);
            }
            w.check_cancelled();
        },
        std::string("Esperando…"));
}

// Catches the cancel and tries to go on: a Work that can be cancelled is refused, a Work that
// cannot (a clean-up) still runs.
Flow<void> goes_on_after_cancel(std::atomic<int>& starts, bool& cleaned, bool& caught) {
    try {
        co_await until_cancelled(starts);
    } catch (const Cancelled&) {
        caught = true;
    }
    co_await work([&] { cleaned = true; });
    co_await work([&](WorkContext&) { ++starts; });
}

TEST(RunnerCancel, StopsTheWorkQuietlyAndRefusesFurtherCancellableWork) {
    test::LogCapture log;
    Driven d;
    std::atomic<int> starts{0};
    bool cleaned = false, caught = false, accepted = false;
    EXPECT_FALSE(d.runner.cancel()) << "idle";
    d.also = [&](const std::optional<Progress>& p) {
        if (p && p->done > 0 && !accepted)
            accepted = d.runner.cancel();
    };
    d.drive(goes_on_after_cancel(starts, cleaned, caught));
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(caught);
    EXPECT_TRUE(cleaned);
    EXPECT_EQ(starts.load(), 1);
    EXPECT_TRUE(is_cancelled(d.error));
    EXPECT_FALSE(d.reports.back()) << "the bar is indeterminate again";
    EXPECT_TRUE(log.contains("cancelación pedida por el usuario"));
    EXPECT_TRUE(log.contains("flujo cancelado por el usuario"));
    EXPECT_FALSE(log.contains("flujo terminó con error"));
    EXPECT_FALSE(d.runner.cancel()) << "idle again";
}

Flow<int> commits(std::atomic<bool>& committed, std::atomic<bool>& release) {
    co_await work([&](WorkContext& w) {
        w.set_done(1);
        committed = w.try_commit();
        w.set_done(2);  // news for the next poll, which then sees the commit
        while (!release)
            std::this_thread::sleep_for(2ms);
    });
    co_return 7;
}

TEST(RunnerCancel, IsRefusedWhereTheWorkCannotStop) {
    Driven d;
    std::atomic<bool> committed{false}, release{false};
    std::vector<bool> answers;
    bool saw_not_cancellable = false;
    d.also = [&](const std::optional<Progress>& p) {
        if (!p)
            return;
        if (!p->cancellable)
            saw_not_cancellable = true;
        if (committed) {
            answers.push_back(d.runner.cancel());
            release = true;
        }
    };
    // A Work without a context cannot be stopped either.
    bool plain_refused = false;
    auto plain = [&]() -> Flow<void> {
        co_await work([&] { std::this_thread::sleep_for(100ms); });
    };
    d.sched.post(30, [&] { plain_refused = !d.runner.cancel(); });
    d.drive(plain());
    EXPECT_TRUE(plain_refused);
    EXPECT_FALSE(d.error);

    d.done = false;
    d.drive(commits(committed, release));
    EXPECT_FALSE(d.error);
    EXPECT_TRUE(committed);
    EXPECT_TRUE(saw_not_cancellable);
    ASSERT_FALSE(answers.empty());
    EXPECT_FALSE(answers.front());
}

}  // namespace
}  // namespace brm::flows
