#include "support/manual_scheduler.h"

#include <algorithm>
#include <thread>

namespace brm::flows {

void ManualScheduler::post(int delay_ms, std::function<void()> fn) {
    tasks_.emplace(std::make_pair(now_ + std::max(delay_ms, 0), seq_++), std::move(fn));
}

std::int64_t ManualScheduler::next_delay() const {
    if (tasks_.empty())
        return -1;
    return std::max<std::int64_t>(tasks_.begin()->first.first - now_, 0);
}

bool ManualScheduler::run_next() {
    if (tasks_.empty())
        return false;
    auto node = tasks_.extract(tasks_.begin());
    now_ = std::max(now_, node.key().first);
    node.mapped()();
    return true;
}

void ManualScheduler::advance(std::int64_t ms) {
    const auto end = now_ + ms;
    while (!tasks_.empty() && tasks_.begin()->first.first <= end)
        run_next();
    now_ = end;
}

bool ManualScheduler::run_until(const std::function<bool()>& done,
                                std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // A task 60 ms ahead is the runner's poll: give the worker a moment of real time.
        if (next_delay() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!run_next())
            break;
    }
    return done();
}

}  // namespace brm::flows
