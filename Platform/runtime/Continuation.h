// CheckedContinuation<T>: bridges a callback-style operation into a task. The awaiting task hands a
// continuation to `body`; whoever holds it (any thread, any time) resumes the task exactly once with a
// value or an error. A second resume is reported and ignored. A continuation whose every copy is dropped
// without a resume is reported under its diagnostic name, and the task then resumes with
// ContinuationDroppedError rather than waiting forever. A waiting continuation does not react to
// cancellation.
// A body that throws before the continuation was resumed ends the wait with its error (the continuation
// is then spent); one that throws after resuming it is reported.
// Threading: copies may be resumed from any thread; the task resumes on the executor it waited on.
// Lifetime: the task resumes through its executor's liveness token (Task.h). A waiting task that is
// destroyed (its TaskEnvironment ended) spends its continuation: a later resume is ignored.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>

#include "Platform/runtime/Diagnostics.h"
#include "Platform/runtime/Task.h"

namespace rt {

class ContinuationDroppedError : public std::runtime_error {
  public:
    explicit ContinuationDroppedError(const std::string& name)
        : std::runtime_error(name + " leaked its continuation without resuming it") {}
};

namespace detail {

template <typename T>
struct ContinuationState {
    explicit ContinuationState(std::string name) : name(std::move(name)) {}

    // Claims the single resume; false (and a report) when it was taken before.
    bool claim() {
        if (!resumed.exchange(true)) return true;
        if (!abandoned.load()) reportDiagnostic(name + " tried to resume its continuation more than once");
        return false;
    }
    void wake() { waiter.resume(); }

    const std::string name;
    std::atomic<bool> resumed{false};
    std::atomic<int> holders{0};
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    Suspended waiter;
    std::atomic<bool> abandoned{false};  // the waiting task was destroyed
};

}  // namespace detail

template <typename T>
class CheckedContinuation {
  public:
    explicit CheckedContinuation(std::shared_ptr<detail::ContinuationState<T>> state)
        : state_(std::move(state)) {
        state_->holders.fetch_add(1);
    }
    CheckedContinuation(const CheckedContinuation& other) : state_(other.state_) {
        state_->holders.fetch_add(1);
    }
    CheckedContinuation& operator=(const CheckedContinuation&) = delete;
    ~CheckedContinuation() {
        if (state_->holders.fetch_sub(1) != 1 || state_->resumed.exchange(true)) return;
        reportDiagnostic(state_->name + " leaked its continuation without resuming it");
        state_->error = std::make_exception_ptr(ContinuationDroppedError(state_->name));
        state_->wake();
    }

    template <typename U = T>
    requires(!std::is_void_v<U>) void resume(U value) const {
        if (!state_->claim()) return;
        state_->value.emplace(std::move(value));
        state_->wake();
    }

    void resume() const requires std::is_void_v<T> {
        if (!state_->claim()) return;
        state_->value.emplace(true);
        state_->wake();
    }

    void resumeThrowing(std::exception_ptr error) const {
        if (!state_->claim()) return;
        state_->error = std::move(error);
        state_->wake();
    }

    template <typename E>
    void resumeThrowing(E error) const {
        resumeThrowing(std::make_exception_ptr(std::move(error)));
    }

  private:
    std::shared_ptr<detail::ContinuationState<T>> state_;
};

namespace detail {

template <typename T, typename Body>
class ContinuationAwaiter {
  public:
    ContinuationAwaiter(std::string name, Body body)
        : state_(std::make_shared<ContinuationState<T>>(std::move(name))), body_(std::move(body)) {}
    ContinuationAwaiter(ContinuationAwaiter&&) = default;
    ~ContinuationAwaiter() {
        if (suspended_ && !state_->resumed.exchange(true)) state_->abandoned.store(true);
    }

    bool await_ready() const noexcept { return false; }

    template <RuntimePromise P>
    bool await_suspend(std::coroutine_handle<P> self) {
        state_->waiter = Suspended::of(self);
        suspended_ = true;
        // The task may resume on another thread as soon as body hands the continuation on: from here on
        // only locals are touched. An extra holder keeps the continuation from counting as dropped while body
        // runs.
        auto state = state_;
        Body body = std::move(body_);
        state->holders.fetch_add(1);
        std::exception_ptr thrown;
        try {
            body(CheckedContinuation<T>(state));
        } catch (...) {
            thrown = std::current_exception();
        }
        if (thrown && !state->resumed.exchange(true)) {
            state->holders.fetch_sub(1);
            state->error = std::move(thrown);
            return false;  // the wait ends with the body's error; the continuation is spent
        }
        if (thrown) reportUnhandledError(thrown, state->name + " after resuming its continuation");
        if (state->holders.fetch_sub(1) == 1 && !state->resumed.exchange(true)) {
            reportDiagnostic(state->name + " leaked its continuation without resuming it");
            state->error = std::make_exception_ptr(ContinuationDroppedError(state->name));
            return false;
        }
        return true;
    }

    T await_resume() {
        suspended_ = false;
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }

  private:
    std::shared_ptr<ContinuationState<T>> state_;
    Body body_;
    bool suspended_ = false;
};

}  // namespace detail

// co_await withCheckedContinuation<T>("name", [](CheckedContinuation<T> continuation) { ... }).
// The body runs at once, on the awaiting task's thread.
template <typename T, typename Body>
detail::ContinuationAwaiter<T, Body> withCheckedContinuation(std::string name, Body body) {
    return detail::ContinuationAwaiter<T, Body>(std::move(name), std::move(body));
}

}  // namespace rt
