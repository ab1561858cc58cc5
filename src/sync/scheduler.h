#pragma once
// Where the Runner schedules its steps: the user-interface event loop in the program, a manual
// clock in tests.

#include <functional>

namespace brm::flows {

class Scheduler {
public:
    virtual ~Scheduler() = default;
    // Runs `fn` once, on the user-interface thread, no sooner than `delay_ms` ms from now. Tasks
    // due at the same time run in the order they were posted. Called on that thread only.
    virtual void post(int delay_ms, std::function<void()> fn) = 0;
};

}  // namespace brm::flows
