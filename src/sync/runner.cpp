#include "sync/runner.h"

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

}  // namespace detail

namespace {

constexpr int POLL_MS = 60;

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

Runner::Runner(Scheduler& scheduler, OnStatus on_status, OnBusy on_busy)
    : scheduler_(scheduler),
      on_status_(on_status ? std::move(on_status) : [](const std::string&) {}),
      on_busy_(on_busy ? std::move(on_busy) : [](bool) {}),
      queue_(std::make_shared<detail::OutcomeQueue>()),
      alive_(std::make_shared<Runner*>(this)) {}

Runner::~Runner() = default;

void Runner::begin(FlowCore flow, std::function<void(std::exception_ptr)> done) {
    busy_ = true;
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
        _finish(gen->error());
        return;
    }
    std::visit(Overloaded{
                   [&](Work& w) {
                       if (w.status && !w.status->empty())
                           on_status_(*w.status);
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
    if (!item) {
        schedule_poll();
        return;
    }
    _step(std::move(*item));
}

void Runner::_finish(std::exception_ptr error) {
    // Keep the frame until on_done has run: the typed result lives in its promise.
    auto flow = std::move(gen_);
    auto done = std::exchange(on_done_, nullptr);
    if (error)
        log::error_with_cause(*log::get("brm.runner"), "flujo terminó con error", error);
    busy_ = false;
    on_busy_(false);
    on_status_("");
    if (done)
        done(error);
}

}  // namespace brm::flows
