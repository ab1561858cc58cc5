#include "sync/runner.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "core/log.h"

namespace brm::flows {

namespace detail {

// The only structure shared between the UI thread and the workers.
struct OutcomeQueue {
    void push(Outcome item) {
        std::lock_guard lock(mutex);
        items.push_back(std::move(item));
    }
    // The oldest item, without waiting; nullopt when there is none.
    std::optional<Outcome> try_take() {
        std::lock_guard lock(mutex);
        if (items.empty())
            return std::nullopt;
        Outcome item = std::move(items.front());
        items.pop_front();
        return item;
    }
    std::mutex mutex;
    std::deque<Outcome> items;
};

// The speed of the running Work, measured over the last few seconds of its figures, and the
// last report handed to the window.
struct Meter {
    using Clock = std::chrono::steady_clock;
    // Long enough to smooth out bursts, short enough to follow a change of pace.
    static constexpr std::chrono::milliseconds WINDOW{3000};
    // Less than this gives a speed that jumps about: none is shown before.
    static constexpr std::chrono::milliseconds MIN_SPAN{500};

    // The report for the figures read now.
    Progress read(const WorkContext& w) {
        const auto now = Clock::now();
        Progress p;
        p.done = w.done();
        if (w.total() != 0)
            p.total = w.total();
        p.cancellable = w.cancellable();
        samples.emplace_back(now, p.done);
        while (samples.size() > 2 && now - samples[1].first >= WINDOW)
            samples.pop_front();
        const auto span = now - samples.front().first;
        if (span >= MIN_SPAN && p.done > samples.front().second) {
            p.bytes_per_second = static_cast<double>(p.done - samples.front().second) /
                                 std::chrono::duration<double>(span).count();
        }
        return p;
    }

    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples;
    std::optional<Progress> shown;  // what the window was last told
};

}  // namespace detail

bool is_cancelled(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

namespace {

constexpr int POLL_MS = 60;
// Removing a world-sized archive takes a fraction of a second: check often, it is cheap.
constexpr int REMOVAL_CHECK_MS = 5;

template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// The Runner behind `alive`, or null once it is gone. The lock is not kept: a step may end the
// Runner (a dialog closing the window) and must then see it gone.
Runner* live(const std::weak_ptr<Runner*>& alive) {
    auto self = alive.lock();
    return self ? *self : nullptr;
}

// Calls `fn`, turning whatever it throws into a raise outcome.
Outcome call(const std::function<std::any()>& fn) {
    try {
        return Outcome::resume(fn());
    } catch (...) {
        return Outcome::raise(std::current_exception());
    }
}

}  // namespace

Runner::Runner(Scheduler& scheduler, OnStatus on_status, OnBusy on_busy, OnProgress on_progress)
    : scheduler_(scheduler),
      on_status_(on_status ? std::move(on_status) : [](const std::string&) {}),
      on_busy_(on_busy ? std::move(on_busy) : [](bool) {}),
      on_progress_(on_progress ? std::move(on_progress) : [](const std::optional<Progress>&) {}),
      meter_(std::make_unique<detail::Meter>()),
      queue_(std::make_shared<detail::OutcomeQueue>()),
      alive_(std::make_shared<Runner*>(this)) {}

Runner::~Runner() = default;

bool Runner::cancel() {
    if (!busy_ || !work_context_ || !work_context_->cancel())
        return false;
    log::get("brm.runner")->info("cancelación pedida por el usuario");
    cancel_asked_ = true;
    report_progress();  // "Cancelar" goes away at once
    return true;
}

void Runner::report_progress() {
    if (!work_context_)
        return;
    auto p = meter_->read(*work_context_);
    const auto& shown = meter_->shown;
    // Only news reaches the window; a complete report is therefore handed over once.
    if (shown && shown->done == p.done && shown->total == p.total &&
        shown->cancellable == p.cancellable)
        return;
    meter_->shown = p;
    on_progress_(p);
}

void Runner::clear_progress() {
    work_context_.reset();
    const bool was_shown = meter_->shown.has_value();
    *meter_ = detail::Meter{};
    if (was_shown)
        on_progress_(std::nullopt);
}

void Runner::begin(FlowCore flow, std::function<void(std::exception_ptr)> done) {
    busy_ = true;
    cancel_asked_ = false;
    on_busy_(true);
    gen_ = std::make_shared<FlowCore>(std::move(flow));
    on_done_ = std::move(done);
    schedule_step(0, Outcome{});
}

void Runner::schedule_step(int delay_ms, Outcome in) {
    std::weak_ptr<Runner*> alive = alive_;
    // std::function needs a copyable callable; the outcome travels in a shared_ptr.
    auto held = std::make_shared<Outcome>(std::move(in));
    scheduler_.post(delay_ms, [alive, held] {
        if (auto* self = live(alive))
            self->_step(std::move(*held));
    });
}

void Runner::schedule_poll() {
    std::weak_ptr<Runner*> alive = alive_;
    scheduler_.post(POLL_MS, [alive] {
        if (auto* self = live(alive))
            self->_poll();
    });
}

void Runner::_step(Outcome in) {
    if (!gen_)
        return;
    // A local reference: an Ask's dialog or on_done may end this Runner or start another flow.
    auto gen = gen_;
    auto request = gen->resume(std::move(in));
    if (!request) {
        _settle(gen->error());
        return;
    }
    std::visit(Overloaded{
                   [&](Work& w) {
                       if (w.context && cancel_asked_) {
                           // The cancel came while the last Work was handing its result back.
                           schedule_step(0, Outcome::raise(std::make_exception_ptr(Cancelled())));
                           return;
                       }
                       if (w.status && !w.status->empty())
                           on_status_(*w.status);
                       work_context_ = std::move(w.context);
                       report_progress();  // a Work that can be cancelled says so at once
                       _work(std::move(w.fn));
                   },
                   [&](Ask& a) {
                       std::weak_ptr<Runner*> alive = alive_;
                       auto out = call(a.fn);  // may run a nested event loop
                       if (alive.expired())
                           return;
                       schedule_step(0, std::move(out));
                   },
                   [&](Status& s) {
                       on_status_(s.text);
                       schedule_step(0, Outcome{});
                   },
                   [&](Unknown& u) {
                       schedule_step(0, Outcome::raise(std::make_exception_ptr(
                                            ProgrammingError("pedido desconocido: " + u.shown))));
                   },
               },
               *request);
}

void Runner::_work(std::function<std::any()> fn) {
    try {
        // The worker holds the queue and the flow's frame, whose locals `fn` may refer to, so
        // neither dies under it when the Runner (or the program's statics) go first.
        std::thread([queue = queue_, keep = gen_, fn = std::move(fn)]() mutable {
            auto out = call(fn);
            fn = nullptr;
            // Let go before the push: while the Runner lives it holds the frame too, so the
            // frame always ends on the UI thread then; once it is gone, ending it here is safe.
            keep.reset();
            queue->push(std::move(out));
        }).detach();
    } catch (...) {
        // No thread could be made: the flow gets that error where it waits.
        schedule_step(0, Outcome::raise(std::current_exception()));
        return;
    }
    schedule_poll();
}

void Runner::_poll() {
    auto item = queue_->try_take();
    report_progress();  // after the take: a finished Work's last figures are all there
    if (!item) {
        schedule_poll();
        return;
    }
    clear_progress();
    _step(std::move(*item));
}

// Waits, without blocking this thread, for the temporary folders that the flow's end handed
// to background removal: the callbacks come once nothing of the flow is left.
void Runner::_settle(std::exception_ptr error) {
    if (!removals_pending()) {
        _finish(error);
        return;
    }
    std::weak_ptr<Runner*> alive = alive_;
    scheduler_.post(REMOVAL_CHECK_MS, [alive, error] {
        if (auto* self = live(alive))
            self->_settle(error);
    });
}

void Runner::_finish(std::exception_ptr error) {
    // Keep the frame until on_done has run: the typed result lives in its promise.
    auto flow = std::move(gen_);
    auto done = std::exchange(on_done_, nullptr);
    if (is_cancelled(error))
        log::get("brm.runner")->info("flujo cancelado por el usuario");
    else if (error)
        log::error_with_cause(*log::get("brm.runner"), "flujo terminó con error", error);
    else if (cancel_asked_)
        log::get("brm.runner")->info("el flujo terminó antes de poder cancelarlo");
    cancel_asked_ = false;
    busy_ = false;
    clear_progress();
    on_busy_(false);
    on_status_("");
    if (done)
        done(error);
}

}  // namespace brm::flows
