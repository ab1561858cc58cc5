#pragma once
// Drivers of flows: the Runner (one flow at a time, stepped from the user-interface event loop,
// each Work on its own detached worker thread) and run_sync (to the end on the calling thread).

#include <any>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "sync/cleanup.h"
#include "sync/flow.h"
#include "sync/progress.h"
#include "sync/scheduler.h"

namespace brm::flows {

// Completion callback of a flow ending with T: the result (nullopt when it ended with an
// error) and the error (null when it ended normally). A Flow<void> gets the error alone.
template <class T>
using OnDone = std::conditional_t<std::is_void_v<T>, std::function<void(std::exception_ptr)>,
                                  std::function<void(std::optional<T>, std::exception_ptr)>>;

namespace detail {
struct OutcomeQueue;
struct Meter;
}  // namespace detail

// Whether `error` (as handed to on_done) is the player's cancel: such a flow ends quietly, with
// no error dialog; the Runner has logged it already.
bool is_cancelled(const std::exception_ptr& error);

class Runner {
public:
    using OnStatus = std::function<void(const std::string&)>;
    using OnBusy = std::function<void(bool)>;
    // Figures of the running Work, at the polling pace and only when they changed. A value
    // while a Work that reports progress runs: with a total the bar is determinate, and while
    // its `cancellable` holds the window offers "Cancelar". nullopt when no such Work runs any
    // more (the bar goes back to indeterminate, "Cancelar" goes away). Within one Work `done`
    // never goes back and reaches the total at most once; a later report of that Work only
    // changes `cancellable`.
    using OnProgress = std::function<void(const std::optional<Progress>&)>;

    // `scheduler` must outlive the Runner. The callbacks may be left empty (they do nothing).
    explicit Runner(Scheduler& scheduler, OnStatus on_status = {}, OnBusy on_busy = {},
                    OnProgress on_progress = {});
    // Pending steps and polls become no-ops. A Work still running keeps the flow's frame (and
    // the queue) alive on its own thread until it returns; nothing is called back afterwards.
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Accepts `flow` when idle: busy() turns true and on_busy(true) is called before this
    // returns, and the flow's first step is scheduled. Returns false, doing nothing else at all,
    // when busy. `on_done` is called exactly once, on the UI thread, after busy() is false again
    // and the status line was cleared, so it may start the next flow. An empty (moved-from)
    // flow is a ProgrammingError, thrown at once while the runner stays idle. UI thread only.
    template <class T>
    bool start(Flow<T> flow, std::type_identity_t<OnDone<T>> on_done = {}) {
        if (busy_)
            return false;
        if (!flow.core())
            throw ProgrammingError("se pidió correr un flujo vacío");
        auto* promise = &flow.promise();
        auto done = [on_done = std::move(on_done), promise](std::exception_ptr error) {
            if (!on_done)
                return;
            if constexpr (std::is_void_v<T>) {
                on_done(error);
            } else if (error) {
                on_done(std::nullopt, error);
            } else {
                on_done(std::move(promise->value), nullptr);
            }
        };
        begin(std::move(flow).release(), std::move(done));
        return true;
    }

    // True from an accepted start() until the flow has finished. UI thread only.
    bool busy() const noexcept { return busy_; }

    // Asks the running Work to stop when it is one that reports progress and has not passed its
    // point of no return (Progress::cancellable): it stops within a fraction of a second, and
    // no further such Work of this flow starts. The flow then ends with brm::Cancelled, logged
    // as cancelled, not as an error; on_done gets that error (see is_cancelled()). Returns
    // false, changing nothing, when no such Work runs (idle, a dialog open, a Work that cannot
    // be stopped). UI thread only.
    bool cancel();

private:
    void begin(FlowCore flow, std::function<void(std::exception_ptr)> done);
    void schedule_step(int delay_ms, Outcome in);
    void schedule_poll();
    void _step(Outcome in);
    void _work(std::function<std::any()> fn);
    void _poll();
    void _settle(std::exception_ptr error);
    void _finish(std::exception_ptr error);
    void report_progress();
    void clear_progress();

    Scheduler& scheduler_;
    OnStatus on_status_;
    OnBusy on_busy_;
    OnProgress on_progress_;
    bool busy_ = false;
    bool cancel_asked_ = false;  // for the running flow
    // The running Work's context when it reports progress; null otherwise.
    std::shared_ptr<WorkContext> work_context_;
    std::unique_ptr<detail::Meter> meter_;
    std::shared_ptr<detail::OutcomeQueue> queue_;
    // Shared with the worker of a running Work, which may use the frame's locals.
    std::shared_ptr<FlowCore> gen_;
    std::function<void(std::exception_ptr)> on_done_;
    // Scheduled callbacks hold a weak copy: they do nothing once the Runner is gone.
    std::shared_ptr<Runner*> alive_;
};

// Drives `flow` to its end on the calling thread and returns its result; an error it ends with
// leaves run_sync unchanged. Work and Ask functions run here; a Status, and a value that is no
// request, are answered with absent.
template <class T>
T run_sync(Flow<T> flow) {
    if (!flow.core())
        throw ProgrammingError("se pidió correr un flujo vacío");
    auto& promise = flow.promise();
    auto& core = flow.core();
    Outcome next;
    while (auto request = core.resume(std::exchange(next, Outcome{}))) {
        auto* fn = std::get_if<Work>(&*request)  ? &std::get<Work>(*request).fn
                   : std::get_if<Ask>(&*request) ? &std::get<Ask>(*request).fn
                                                 : nullptr;
        if (!fn)
            continue;
        try {
            next = Outcome::resume((*fn)());
        } catch (...) {
            next = Outcome::raise(std::current_exception());
        }
    }
    wait_for_removals();  // what the flow's temporary folders held is gone when it returns
    return promise.take();
}

}  // namespace brm::flows
