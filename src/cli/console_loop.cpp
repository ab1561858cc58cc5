#include "cli/console_loop.h"

#include <algorithm>
#include <thread>

namespace brm::cli {
namespace {

// The longest sleep, so that `between` sees a Ctrl-C soon enough.
constexpr auto MAX_WAIT = std::chrono::milliseconds(50);

}  // namespace

void ConsoleLoop::post(int delay_ms, std::function<void()> fn) {
    const auto due = Clock::now() + std::chrono::milliseconds(std::max(delay_ms, 0));
    tasks_.emplace(std::make_pair(due, seq_++), std::move(fn));
}

void ConsoleLoop::run_until(const std::function<bool()>& done,
                            const std::function<void()>& between) {
    while (!done() && !tasks_.empty()) {
        if (between)
            between();
        const auto first = tasks_.begin();
        const auto now = Clock::now();
        if (first->first.first > now) {
            std::this_thread::sleep_for(
                std::min<Clock::duration>(first->first.first - now, MAX_WAIT));
            continue;
        }
        auto fn = std::move(first->second);
        tasks_.erase(first);
        fn();
    }
}

}  // namespace brm::cli
