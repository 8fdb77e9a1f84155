// sleepFor / sleepUntil: suspend the awaiting task on a clock's continuous time, without tolerance.
// A cancellation of the task ends the sleep at once with CancellationError (also when the task was
// cancelled before it began to sleep). The task resumes on the executor it slept on.
// Threading: the timer and the cancellation may race from two threads; exactly one of them resumes.
// Lifetime: the task resumes through its executor's liveness token (Task.h); a sleeping task destroyed
// (its TaskEnvironment ended) withdraws its timer and its cancellation callback.
#pragma once

#include <atomic>
#include <mutex>

#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/Task.h"

namespace rt {
namespace detail {

struct SleepState {
    std::atomic<bool> settled{false};
    bool cancelled = false;  // written by the winner before it resumes
    Suspended waiter;
    CancelState::CallbackId callbackId = 0;
    std::mutex mutex;  // guards timer
    TimerHandle timer;
};

class SleepAwaiter {
  public:
    SleepAwaiter(Clock& clock, Instant deadline) : clock_(clock), deadline_(deadline) {}
    SleepAwaiter(SleepAwaiter&&) = default;
    ~SleepAwaiter() {
        // Destroyed while suspended: nobody may resume the frame any more.
        if (!state_ || state_->settled.exchange(true)) return;
        if (cancel_) cancel_->removeCallback(state_->callbackId);
        std::lock_guard lock(state_->mutex);
        state_->timer.cancel();
    }

    bool await_ready() const noexcept { return false; }

    template <RuntimePromise P>
    bool await_suspend(std::coroutine_handle<P> self) {
        PromiseBase& promise = self.promise();
        cancel_ = promise.cancel;
        if (cancel_ && cancel_->isCancelled()) {
            cancelledEarly_ = true;
            return false;
        }
        if (deadline_ <= clock_.now()) return false;  // already due: no timer, no suspension
        auto state = std::make_shared<SleepState>();
        state->waiter = Suspended::of(self);
        state_ = state;
        // Everything the callbacks need lives in `state` or in locals: once either has run, the task may have
        // resumed on another thread and this awaiter may be gone, so no member is read after this point.
        Clock& clock = clock_;
        const Instant deadline = deadline_;
        std::shared_ptr<CancelState> cancel = cancel_;
        if (cancel) {
            state->callbackId = cancel->onCancel([state] {
                if (state->settled.exchange(true)) return;
                state->cancelled = true;
                {
                    std::lock_guard lock(state->mutex);
                    state->timer.cancel();
                }
                state->waiter.resume();
            });
            if (state->settled.load()) return true;  // cancelled meanwhile; the callback resumes us
        }
        // The timer job runs on the timer's own thread and posts the resumption only when it wins the race
        // with cancellation, so a timer that fires late never touches the task's executor.
        std::lock_guard lock(state->mutex);
        state->timer = clock.schedule(deadline, InlineExecutor::shared(), [state, cancel] {
            if (state->settled.exchange(true)) return;
            if (cancel) cancel->removeCallback(state->callbackId);
            state->waiter.resume();
        });
        return true;
    }

    void await_resume() const {
        if (cancelledEarly_ || (state_ && state_->cancelled)) throw CancellationError();
    }

  private:
    Clock& clock_;
    Instant deadline_;
    std::shared_ptr<CancelState> cancel_;
    std::shared_ptr<SleepState> state_;
    bool cancelledEarly_ = false;
};

}  // namespace detail

inline detail::SleepAwaiter sleepUntil(Instant deadline, Clock& clock = currentClock()) {
    return detail::SleepAwaiter(clock, deadline);
}

inline detail::SleepAwaiter sleepFor(Duration duration, Clock& clock = currentClock()) {
    return detail::SleepAwaiter(clock, clock.now() + duration);
}

}  // namespace rt
