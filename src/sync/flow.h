#pragma once
// Flow<T>: a resumable procedure written as a C++20 coroutine. It suspends by emitting one
// request (Work, Ask, Status) and is resumed with the request's result, or has the request's
// error raised where it suspended. A driver (Runner, run_sync) sees the requests type-erased;
// the flow's code sees typed values:
//
//     auto me = co_await work([&] { return ctx.api.me(); }, "Conectando…");
//     bool ok = co_await ask([&] { return ctx.ui.confirm(...); });
//     co_await status("Abriendo Valheim…");
//     auto label = co_await flow_download(ctx, world, latest);  // a sub-flow, run inline
//
// Sub-flows forward every request to the driver unchanged. The driver resumes the innermost
// frame from a loop (never by symmetric transfer), so deep chains of sub-flows keep a flat stack
// even at -O0 and under ASan.

#include <any>
#include <atomic>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/errors.h"

namespace brm::flows {

// What a running Work shares with its driver: how many bytes it has moved, the total when it is
// known, and whether the player asked it to stop. The work function writes the figures from its
// thread, the driver reads them from the user-interface thread; every member is thread-safe.
class WorkContext {
public:
    // Bytes moved so far. A value below one already given is ignored, so the figure never goes
    // back (a transfer that restarts after a redirect, say).
    void set_done(std::uint64_t done) noexcept {
        auto seen = done_.load(std::memory_order_relaxed);
        while (done > seen && !done_.compare_exchange_weak(seen, done, std::memory_order_relaxed)) {
        }
    }
    // The total bytes of the work; 0 means unknown.
    void set_total(std::uint64_t total) noexcept { total_.store(total, std::memory_order_relaxed); }
    std::uint64_t done() const noexcept { return done_.load(std::memory_order_relaxed); }
    std::uint64_t total() const noexcept { return total_.load(std::memory_order_relaxed); }

    // The (done, total) callback that the lower layers take (total 0: unknown). It refers to
    // this context, which lives until the Work's outcome has been handed back.
    std::function<void(std::uint64_t, std::uint64_t)> reporter() {
        return [this](std::uint64_t done, std::uint64_t total) {
            if (total != 0)
                set_total(total);
            set_done(done);
        };
    }

    // Asks the work to stop (the driver's side). False, changing nothing, once the work has
    // passed its point of no return or was asked already.
    bool cancel() noexcept {
        int open = OPEN;
        if (!state_.compare_exchange_strong(open, CANCELLED))
            return false;
        flag_.store(true);
        return true;
    }
    bool cancelled() const noexcept { return state_.load() == CANCELLED; }
    // Whether a cancel would still be taken.
    bool cancellable() const noexcept { return state_.load() == OPEN; }
    // The flag that the lower layers poll; it turns true once and stays so.
    const std::atomic<bool>* cancel_flag() const noexcept { return &flag_; }
    // Throws brm::Cancelled when the work was asked to stop.
    void check_cancelled() const {
        if (cancelled())
            throw Cancelled();
    }
    // Marks the moment after which the work can no longer be undone (a world about to be moved,
    // the last bytes of an upload about to leave): later cancels are refused. False when a
    // cancel came first; the work must then stop.
    bool try_commit() noexcept {
        int open = OPEN;
        return state_.compare_exchange_strong(open, COMMITTED) || open == COMMITTED;
    }
    // try_commit() that throws brm::Cancelled when a cancel came first.
    void point_of_no_return() {
        if (!try_commit())
            throw Cancelled();
    }

private:
    enum : int { OPEN, CANCELLED, COMMITTED };
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
    std::atomic<int> state_{OPEN};
    std::atomic<bool> flag_{false};
};

// Run `fn` on a worker thread; show `status` first when it is present and not empty. A Work
// with a `context` reports its progress there and may be cancelled: its function was written to
// take the context (see work()). One without it runs to its end whatever the player asks.
struct Work {
    // User-declared constructors on every request and awaiter: g++ 12 can move an aggregate
    // temporary inside co_await into the frame without constructing it.
    explicit Work(std::function<std::any()> f, std::optional<std::string> s = std::nullopt,
                  std::shared_ptr<WorkContext> c = nullptr)
        : fn(std::move(f)), status(std::move(s)), context(std::move(c)) {}
    std::function<std::any()> fn;  // calls the flow's function with `context` when there is one
    std::optional<std::string> status;
    std::shared_ptr<WorkContext> context;
};

// Run `fn` on the user-interface thread (dialogs, window changes).
struct Ask {
    explicit Ask(std::function<std::any()> f) : fn(std::move(f)) {}
    std::function<std::any()> fn;
};

// Show `text` as the status line; the empty text clears it.
struct Status {
    explicit Status(std::string t) : text(std::move(t)) {}
    std::string text;
};

// Something a flow emitted that is no request (see emit_value()); `shown` is its printable form.
// The Runner raises "pedido desconocido: {shown}" into the flow; run_sync answers it with absent.
struct Unknown {
    explicit Unknown(std::string s) : shown(std::move(s)) {}
    std::string shown;
};

// What a suspended flow hands its driver.
using Request = std::variant<Work, Ask, Status, Unknown>;

// How a driver resumes a flow: with a value (possibly absent) or by raising an error.
struct Outcome {
    Outcome() = default;
    static Outcome resume(std::any value) {
        Outcome o;
        o.value = std::move(value);
        return o;
    }
    static Outcome raise(std::exception_ptr error) {
        Outcome o;
        o.error = std::move(error);
        return o;
    }
    std::any value;
    std::exception_ptr error;  // set: raise it at the suspension point
};

namespace detail {

// std::any holds only copyable values; a move-only result travels inside a shared_ptr.
template <class R>
std::any to_any(R&& value) {
    using V = std::decay_t<R>;
    if constexpr (std::is_copy_constructible_v<V>)
        return std::any(std::forward<R>(value));
    else
        return std::any(std::make_shared<V>(std::forward<R>(value)));
}

template <class R>
R from_any(std::any&& value) {
    if (!value.has_value())
        throw ProgrammingError("el flujo esperaba un valor y no recibió ninguno");
    if constexpr (std::is_copy_constructible_v<R>) {
        auto* held = std::any_cast<R>(&value);
        if (!held)
            throw ProgrammingError("el flujo recibió un valor de otro tipo");
        return std::move(*held);
    } else {
        auto* held = std::any_cast<std::shared_ptr<R>>(&value);
        if (!held)
            throw ProgrammingError("el flujo recibió un valor de otro tipo");
        return std::move(**held);
    }
}

// A function of ours returning R, wrapped as the driver's std::function<std::any()>.
template <class F>
std::function<std::any()> erase(F fn) {
    using R = std::remove_cvref_t<std::invoke_result_t<F&>>;
    return [fn = std::move(fn)]() mutable -> std::any {
        if constexpr (std::is_void_v<R>) {
            fn();
            return {};
        } else {
            return to_any(fn());
        }
    };
}

// Shared by a root flow and every sub-flow running inside it.
struct DriveState {
    std::coroutine_handle<> current;  // the innermost frame; null once the root has ended
    std::optional<Request> pending;   // set by a request awaiter, taken by the driver
    Outcome input;                    // how the driver resumed the pending request
};

struct PromiseBase {
    DriveState* state = nullptr;
    std::coroutine_handle<> parent;  // the awaiting flow; null for the root
    std::exception_ptr error;        // what the flow ended with

    struct FinalAwaiter {
        FinalAwaiter() noexcept {}
        bool await_ready() const noexcept { return false; }
        template <class P>
        void await_suspend(std::coroutine_handle<P> h) noexcept {
            // Hand control back to the parent through the driver's loop, not by transfer.
            auto& p = h.promise();
            p.state->current = p.parent;
        }
        void await_resume() const noexcept {}
    };

    std::suspend_always initial_suspend() const noexcept { return {}; }  // creating runs nothing
    FinalAwaiter final_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <class T>
struct Promise;

// Awaiter of one request; R is the typed value the flow receives.
template <class R>
class RequestAwaiter {
public:
    explicit RequestAwaiter(Request request) : request_(std::move(request)) {}
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> h) {
        static_assert(std::is_base_of_v<PromiseBase, P>, "requests are awaited inside a Flow");
        state_ = h.promise().state;
        state_->pending.emplace(std::move(request_));
    }
    R await_resume() {
        Outcome in = std::exchange(state_->input, Outcome{});
        if (in.error)
            std::rethrow_exception(in.error);
        if constexpr (!std::is_void_v<R>)
            return from_any<R>(std::move(in.value));
    }

private:
    Request request_;
    DriveState* state_ = nullptr;
};

}  // namespace detail

template <class T>
class Flow;

// The driver's side of a flow of any result type; owns the coroutine frame.
class FlowCore {
public:
    FlowCore() = default;
    FlowCore(std::coroutine_handle<> handle, detail::PromiseBase* promise)
        : handle_(handle), promise_(promise) {}
    FlowCore(FlowCore&& other) noexcept { *this = std::move(other); }
    FlowCore& operator=(FlowCore&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
            promise_ = std::exchange(other.promise_, nullptr);
            drive_ = std::move(other.drive_);
        }
        return *this;
    }
    FlowCore(const FlowCore&) = delete;
    FlowCore& operator=(const FlowCore&) = delete;
    ~FlowCore() { reset(); }

    // Resumes the flow as its driver with `in` (ignored by the first resumption, which starts
    // it) and runs it until it emits a request, which is returned, or ends (nullopt; see
    // error()). Not thread-safe: one thread drives a flow at a time. Calling it after the end
    // returns nullopt again.
    std::optional<Request> resume(Outcome in) {
        if (!handle_)
            throw ProgrammingError("flujo vacío");
        if (!drive_) {
            drive_ = std::make_unique<detail::DriveState>();
            drive_->current = handle_;
            promise_->state = drive_.get();
        }
        drive_->input = std::move(in);
        while (drive_->current) {
            drive_->current.resume();
            if (drive_->pending)
                return std::exchange(drive_->pending, std::nullopt);
        }
        return std::nullopt;
    }

    // True once the flow has ended (with a result or an error).
    bool done() const noexcept { return drive_ && !drive_->current; }
    // The error the flow ended with; null when it has not ended or ended normally.
    std::exception_ptr error() const noexcept { return promise_ ? promise_->error : nullptr; }
    explicit operator bool() const noexcept { return bool(handle_); }

private:
    template <class T>
    friend class Flow;

    void reset() noexcept {
        if (handle_)
            handle_.destroy();
        handle_ = {};
        promise_ = nullptr;
        drive_.reset();
    }

    std::coroutine_handle<> handle_;
    detail::PromiseBase* promise_ = nullptr;
    std::unique_ptr<detail::DriveState> drive_;  // only when this flow is a root
};

// A flow ending with a T (T may be void). Move-only; owns its frame. Awaiting a Flow inside
// another flow runs it inline as a sub-flow (co_await takes it by value).
template <class T>
class Flow {
public:
    using promise_type = detail::Promise<T>;
    using value_type = T;

    Flow() = default;
    explicit Flow(std::coroutine_handle<promise_type> h) : core_(h, &h.promise()) {}

    // The promise, for drivers that read the typed result after the end. Not on an empty Flow.
    promise_type& promise() const { return *static_cast<promise_type*>(core_.promise_); }
    // The type-erased driver side; the Flow is empty afterwards.
    FlowCore release() && { return std::move(core_); }
    FlowCore& core() noexcept { return core_; }

    // Runs this flow inline inside the awaiting flow.
    auto operator co_await() && noexcept;

private:
    FlowCore core_;
};

namespace detail {

template <class T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Flow<T> get_return_object() {
        return Flow<T>(std::coroutine_handle<Promise>::from_promise(*this));
    }
    // U defaults to T so that `co_return {};` works.
    template <class U = T>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    // The result, or the error the flow ended with raised.
    T take() {
        if (error)
            std::rethrow_exception(error);
        if (!value)
            throw ProgrammingError("el flujo no terminó");
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Flow<void> get_return_object() {
        return Flow<void>(std::coroutine_handle<Promise>::from_promise(*this));
    }
    void return_void() noexcept {}
    void take() {
        if (error)
            std::rethrow_exception(error);
    }
};

// Awaiter of a sub-flow: pushes the child as the innermost frame of the parent's driver.
template <class T>
class SubFlowAwaiter {
public:
    explicit SubFlowAwaiter(Flow<T> child) : child_(std::move(child)) {}
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> parent) {
        static_assert(std::is_base_of_v<PromiseBase, P>, "sub-flows are awaited inside a Flow");
        auto& cp = child_.promise();
        cp.state = parent.promise().state;
        cp.parent = parent;
        cp.state->current = std::coroutine_handle<Promise<T>>::from_promise(cp);
    }
    T await_resume() { return child_.promise().take(); }

private:
    Flow<T> child_;
};

}  // namespace detail

template <class T>
auto Flow<T>::operator co_await() && noexcept {
    return detail::SubFlowAwaiter<T>(std::move(*this));
}

// Request: run `fn` on a worker thread; the flow receives what it returns (nothing for a void
// function) or has its error raised. `status`, when present and not empty, is shown first.
// `fn` must be copyable (the driver holds it in a std::function); it may capture the flow's
// locals by reference, since the flow stays suspended until `fn` has returned.
//
// A function taking a WorkContext& reports its progress there and may be cancelled: once the
// player has cancelled, no such Work of the flow is started any more (the flow gets
// brm::Cancelled at once), and the running one stops by throwing brm::Cancelled when it sees
// the request (check_cancelled(), or a lower layer given cancel_flag()). A function that
// returns normally after a cancel hands its value back as usual: it had done its work already.
template <class F>
auto work(F fn, std::optional<std::string> status = std::nullopt) {
    if constexpr (std::is_invocable_v<F&, WorkContext&>) {
        using R = std::remove_cvref_t<std::invoke_result_t<F&, WorkContext&>>;
        auto context = std::make_shared<WorkContext>();
        auto bound = [fn = std::move(fn), held = context]() mutable -> decltype(auto) {
            return fn(*held);
        };
        return detail::RequestAwaiter<R>(
            Request(Work(detail::erase(std::move(bound)), std::move(status), std::move(context))));
    } else {
        using R = std::remove_cvref_t<std::invoke_result_t<F&>>;
        return detail::RequestAwaiter<R>(
            Request(Work(detail::erase(std::move(fn)), std::move(status))));
    }
}

// Request: run `fn` on the user-interface thread; the flow receives its value or its error.
template <class F>
auto ask(F fn) {
    using R = std::remove_cvref_t<std::invoke_result_t<F&>>;
    return detail::RequestAwaiter<R>(Request(Ask(detail::erase(std::move(fn)))));
}

// Request: show `text` as the status line ("" clears it).
inline auto status(std::string text) {
    return detail::RequestAwaiter<void>(Request(Status(std::move(text))));
}

// Emits a value that is no request. Only a faulty flow does this; it exists so that the driver's
// refusal of unknown requests is reachable. Under the Runner the flow receives a
// ProgrammingError "pedido desconocido: {value}"; under run_sync it is resumed with absent.
template <class V>
auto emit_value(const V& value) {
    std::ostringstream shown;
    shown << value;
    return detail::RequestAwaiter<void>(Request(Unknown(shown.str())));
}

}  // namespace brm::flows
