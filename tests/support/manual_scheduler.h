#pragma once
// A Scheduler for tests: tasks wait on a manual clock until the test steps them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "sync/scheduler.h"

namespace brm::flows {

class ManualScheduler : public Scheduler {
public:
    void post(int delay_ms, std::function<void()> fn) override;

    // The manual clock in ms; starts at 0 and moves only through run_next() and advance().
    std::int64_t now() const noexcept { return now_; }
    // Number of tasks waiting.
    std::size_t pending() const noexcept { return tasks_.size(); }
    // Delay from now to the earliest task; -1 when there is none.
    std::int64_t next_delay() const;

    // Moves the clock to the earliest task's time (never backwards) and runs that task alone.
    // False when no task waits.
    bool run_next();
    // Moves the clock forward by `ms`, running in order every task that falls due meanwhile
    // (tasks those tasks post included, when due within the window).
    void advance(std::int64_t ms);
    // Runs tasks (run_next) until `done()` holds or no task waits; waits for worker threads by
    // spinning on the tasks they keep re-posting, for at most `limit` of real time. True when
    // `done()` holds at the end.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    std::int64_t now_ = 0;
    std::uint64_t seq_ = 0;
    std::map<std::pair<std::int64_t, std::uint64_t>, std::function<void()>> tasks_;
};

}  // namespace brm::flows
