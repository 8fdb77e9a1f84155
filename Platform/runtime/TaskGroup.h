// Task groups: run child tasks side by side and take their results as they end.
//   co_await withThrowingTaskGroup<T>([](ThrowingTaskGroup<T>& group) -> Task<R> { ... });
// Children start on the runtime's pool with their own cancellation, linked to the awaiting task's: cancelling
// the parent cancels them. When the body ends, by value or error, the group waits for every remaining child
// (after cancelling them when the body threw), so the call returns only once all children have ended.
// Threading: the group object is used by the body only; children may end on any thread.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/Spawn.h"

namespace rt {

template <typename T>
class ThrowingTaskGroup {
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct Outcome {
        std::optional<Stored> value;
        std::exception_ptr error;
    };
    struct Shared {
        std::mutex mutex;
        std::deque<Outcome> finished;
        std::size_t running = 0;
        detail::Suspended waiter;
    };

  public:
    ThrowingTaskGroup(std::shared_ptr<CancelState> parent, Executor& childExecutor)
        : cancel_(CancelState::childOf(parent)),
          childExecutor_(childExecutor),
          shared_(std::make_shared<Shared>()) {}

    ThrowingTaskGroup(const ThrowingTaskGroup&) = delete;
    ThrowingTaskGroup& operator=(const ThrowingTaskGroup&) = delete;

    // Starts a child. A child added after cancelAll() starts cancelled.
    void addTask(Task<T> task) {
        {
            std::lock_guard lock(shared_->mutex);
            ++shared_->running;
        }
        auto handle = spawn(childExecutor_, std::move(task), "task group child", cancel_);
        handle.onComplete([shared = shared_, handle]() mutable {
            Outcome outcome;
            try {
                if constexpr (std::is_void_v<T>) {
                    handle.get();
                    outcome.value.emplace(true);
                } else {
                    outcome.value.emplace(handle.get());
                }
            } catch (...) {
                outcome.error = std::current_exception();
            }
            handle = TaskHandle<T>();
            detail::Suspended waiter;
            {
                std::lock_guard lock(shared->mutex);
                --shared->running;
                shared->finished.push_back(std::move(outcome));
                waiter = std::exchange(shared->waiter, {});
            }
            if (waiter.handle) waiter.resume();
        });
    }

    void cancelAll() { cancel_->cancel(); }
    bool isCancelled() const { return cancel_->isCancelled(); }

    bool isEmpty() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->running == 0 && shared_->finished.empty();
    }

    // co_await group.next(): the next child result in order of ending, the child's error rethrown, or
    // nothing when no child is left.
    struct NextAwaiter {
        std::shared_ptr<Shared> shared;
        std::optional<Outcome> outcome;
        std::coroutine_handle<> waiting{};

        bool await_ready() { return takeOne(); }
        template <RuntimePromise P>
        bool await_suspend(std::coroutine_handle<P> self) {
            std::lock_guard lock(shared->mutex);
            if (!shared->finished.empty() || shared->running == 0) return false;
            shared->waiter = detail::Suspended::of(self);
            waiting = self;
            return true;
        }
        // Destroyed while suspended (its task was destroyed): an ending child must not resume it.
        ~NextAwaiter() {
            if (!waiting) return;
            std::lock_guard lock(shared->mutex);
            if (shared->waiter.handle == waiting) shared->waiter = {};
        }
        std::optional<Stored> await_resume() {
            waiting = {};
            if (!outcome) takeOne();  // woken, or not suspended because a result was already there
            if (!outcome) return std::nullopt;
            if (outcome->error) std::rethrow_exception(outcome->error);
            return std::move(outcome->value);
        }

      private:
        // Takes a finished outcome; true when one was taken or no child is left at all.
        bool takeOne() {
            std::lock_guard lock(shared->mutex);
            if (!shared->finished.empty()) {
                outcome.emplace(std::move(shared->finished.front()));
                shared->finished.pop_front();
                return true;
            }
            return shared->running == 0;
        }
    };
    NextAwaiter next() { return NextAwaiter{shared_, std::nullopt}; }

    // Waits for every remaining child, discarding results and errors.
    Task<void> drain() {
        for (bool more = true; more;) {
            try {
                auto result = co_await next();
                more = result.has_value();
            } catch (...) {
            }
        }
    }

  private:
    std::shared_ptr<CancelState> cancel_;
    Executor& childExecutor_;
    std::shared_ptr<Shared> shared_;
};

// Runs `body` with a fresh group; see the top of this file.
template <typename T, typename Body>
auto withThrowingTaskGroup(Body body) -> decltype(body(std::declval<ThrowingTaskGroup<T>&>())) {
    using Result = typename decltype(body(std::declval<ThrowingTaskGroup<T>&>()))::value_type;
    TaskContext context = co_await currentContext();
    ThrowingTaskGroup<T> group(context.cancel, Runtime::current().pool);
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> result;
    try {
        if constexpr (std::is_void_v<Result>) {
            co_await body(group);
            result.emplace(true);
        } else {
            result.emplace(co_await body(group));
        }
    } catch (...) {
        failure = std::current_exception();
        group.cancelAll();
    }
    co_await group.drain();
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<Result>) co_return std::move(*result);
}

}  // namespace rt
