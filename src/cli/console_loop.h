#pragma once
// The event loop of the command line: the Runner's steps and polls run on the thread that
// calls run_until(), at their time, so a flow runs here as it runs under a window: each Work on
// a worker thread, with its progress figures and its cancel.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "sync/scheduler.h"

namespace brm::cli {

class ConsoleLoop final : public flows::Scheduler {
public:
    // Called on the loop's thread only (by the Runner, from its tasks).
    void post(int delay_ms, std::function<void()> fn) override;

    // Runs the tasks as they fall due, sleeping in between, until `done()` holds after a task.
    // `between`, when given, runs before each wait (the loop looks at Ctrl-C there).
    void run_until(const std::function<bool()>& done, const std::function<void()>& between = {});

private:
    using Clock = std::chrono::steady_clock;
    std::uint64_t seq_ = 0;
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> tasks_;
};

}  // namespace brm::cli
