// spawn(): starts a task on an executor as a task of its own (not awaited by anyone), and TaskHandle<T>,
// through which its result is awaited, read or ignored, and through which it is cancelled.
// A spawned task that ends with an error nobody reads (the handle dropped, or never asked) is reported
// through Diagnostics; a cancellation error is not.
// Threading: handles are copyable and thread-safe; results are delivered on the awaiter's executor.
// onComplete callbacks run on the finishing thread; an error one throws is reported, never propagated.
// Lifetime: a spawned task owns its frames and frees them when it ends; a task that can no longer resume
// (see Task.h) or that is still suspended when its TaskEnvironment ends is destroyed, and its handle
// ends with a CancellationError (ExecutorGoneError for the former).
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/runtime/Diagnostics.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/Task.h"

namespace rt {
namespace detail {

template <typename T>
struct HandleState {
    explicit HandleState(std::shared_ptr<CancelState> cancel) : cancel(std::move(cancel)) {}

    std::mutex mutex;
    bool done = false;
    bool observed = false;
    int handles = 0;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    std::vector<Suspended> waiters;
    std::vector<UniqueFunction<void()>> callbacks;
    std::shared_ptr<CancelState> cancel;
    std::string name;

    static bool isCancellation(const std::exception_ptr& error) {
        try {
            std::rethrow_exception(error);
        } catch (const CancellationError&) {
            return true;
        } catch (...) {
            return false;
        }
    }

    template <typename... V>
    void finish(std::exception_ptr failure, V&&... result) {
        std::vector<Suspended> toWake;
        std::vector<UniqueFunction<void()>> toCall;
        bool report = false;
        {
            std::lock_guard lock(mutex);
            error = failure;
            if (!failure) value.emplace(std::forward<V>(result)...);
            done = true;
            toWake.swap(waiters);
            toCall.swap(callbacks);
            report = failure && handles == 0 && !observed && !isCancellation(failure);
        }
        if (report) reportUnhandledError(failure, "spawned task " + name);
        for (auto& waiter : toWake) waiter.resume();
        for (auto& callback : toCall) {
            try {
                callback();
            } catch (...) {
                reportUnhandledError(std::current_exception(), "completion callback of spawned task " + name);
            }
        }
    }

    void dropHandle() {
        std::exception_ptr unread;
        {
            std::lock_guard lock(mutex);
            if (--handles > 0 || !done || observed || !error || isCancellation(error)) return;
            unread = error;
            observed = true;
        }
        reportUnhandledError(unread, "spawned task " + name);
    }
};

// The frame that drives a spawned task: it starts suspended and frees itself when it ends.
struct RootTask {
    struct promise_type : PromiseBase {
        promise_type() {
            root = this;
            abandonRoot = &abandon;
        }
        ~promise_type() {
            if (registry) registry->remove(this);
        }
        RootTask get_return_object() {
            return RootTask{std::coroutine_handle<promise_type>::from_promise(*this)};
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }  // runRoot catches everything

        // Destroys the suspended task (this frame and every frame it awaits) and ends its handle.
        static void abandon(PromiseBase& base, bool report) {
            auto& self = static_cast<promise_type&>(base);
            auto endHandle = std::move(self.endAbandoned);
            std::coroutine_handle<promise_type>::from_promise(self).destroy();
            if (endHandle) endHandle(report);
        }

        UniqueFunction<void(bool report)> endAbandoned;
        TaskRegistry* registry = nullptr;
    };
    std::coroutine_handle<promise_type> handle;
};

template <typename T>
RootTask runRoot(Task<T> task, std::shared_ptr<HandleState<T>> state) {
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            state->finish(failure);
        } else {
            state->finish(nullptr, true);
        }
    } else {
        std::optional<T> result;
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            state->finish(failure);
        } else {
            state->finish(nullptr, std::move(*result));
        }
    }
}

}  // namespace detail

template <typename T>
class TaskHandle {
  public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::HandleState<T>> state) : state_(std::move(state)) {
        retain();
    }
    TaskHandle(const TaskHandle& other) : state_(other.state_) { retain(); }
    TaskHandle(TaskHandle&& other) noexcept : state_(std::move(other.state_)) {}
    TaskHandle& operator=(TaskHandle other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~TaskHandle() {
        if (state_) state_->dropHandle();
    }

    bool valid() const { return bool(state_); }

    // Asks the task, and every task it started, to stop. Waits that react to cancellation end at once.
    void cancel() const {
        if (state_) state_->cancel->cancel();
    }

    bool isDone() const {
        std::lock_guard lock(state_->mutex);
        return state_->done;
    }

    // co_await handle.value(): the task's value, or its error rethrown, once it has ended.
    struct ValueAwaiter {
        std::shared_ptr<detail::HandleState<T>> state;
        bool await_ready() {
            std::lock_guard lock(state->mutex);
            state->observed = true;
            return state->done;
        }
        template <RuntimePromise P>
        bool await_suspend(std::coroutine_handle<P> self) {
            std::lock_guard lock(state->mutex);
            if (state->done) return false;
            state->waiters.push_back(detail::Suspended::of(self));
            waiting = self;
            return true;
        }
        T await_resume() {
            waiting = {};
            return TaskHandle::read(*state);
        }
        ValueAwaiter(std::shared_ptr<detail::HandleState<T>> state) : state(std::move(state)) {}
        ValueAwaiter(ValueAwaiter&& other) noexcept
            : state(std::move(other.state)), waiting(std::exchange(other.waiting, {})) {}
        // Destroyed while suspended (its task was destroyed): the task's end must not resume it.
        ~ValueAwaiter() {
            if (!waiting || !state) return;
            std::lock_guard lock(state->mutex);
            std::erase_if(state->waiters, [&](const detail::Suspended& s) { return s.handle == waiting; });
        }
        std::coroutine_handle<> waiting;
    };
    ValueAwaiter value() const { return ValueAwaiter{state_}; }

    // The result of an ended task for callers outside coroutines; rethrows its error.
    T get() const {
        {
            std::lock_guard lock(state_->mutex);
            state_->observed = true;
            if (!state_->done) throw std::logic_error("TaskHandle::get() before the task ended");
        }
        return read(*state_);
    }

    // Runs `callback` once the task has ended (at once when it has), on the finishing thread.
    void onComplete(UniqueFunction<void()> callback) const {
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->done) {
                state_->callbacks.push_back(std::move(callback));
                return;
            }
        }
        callback();
    }

  private:
    void retain() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->handles;
    }

    static T read(detail::HandleState<T>& state) {
        std::lock_guard lock(state.mutex);
        if (state.error) std::rethrow_exception(state.error);
        if constexpr (std::is_void_v<T>) {
            return;
        } else if constexpr (std::is_copy_constructible_v<T>) {
            return *state.value;
        } else {
            return std::move(*state.value);  // a move-only value is handed out once
        }
    }

    std::shared_ptr<detail::HandleState<T>> state_;
};

// Starts `task` as a job of `executor`, with its own cancellation linked to `parent` when given.
template <typename T>
TaskHandle<T> spawn(Executor& executor, Task<T> task, std::string name = {},
                    const std::shared_ptr<CancelState>& parent = nullptr) {
    auto cancel = CancelState::childOf(parent);
    auto state = std::make_shared<detail::HandleState<T>>(cancel);
    state->name = std::move(name);
    TaskHandle<T> handle(state);
    auto root = detail::runRoot<T>(std::move(task), state).handle;
    auto& promise = root.promise();
    promise.executor = &executor;
    promise.cancel = std::move(cancel);
    promise.endAbandoned = [state](bool report) {
        if (report)
            reportDiagnostic("task " + state->name + " dropped: an executor it was to resume on is gone");
        state->finish(std::make_exception_ptr(ExecutorGoneError()));
    };
    if (TaskRegistry* registry = Runtime::current().tasks) {
        promise.registry = registry;
        registry->add(&promise);
    }
    executor.post(detail::ResumeJob(root, &promise));
    return handle;
}

// Runs `task` on `executor` and blocks the calling thread until it ends; for program entry points,
// benchmarks and tools, never for code running on an executor that the task needs.
template <typename T>
T runBlocking(Executor& executor, Task<T> task) {
    auto handle = spawn(executor, std::move(task));
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    handle.onComplete([&] {
        std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    });
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return done; });
    return handle.get();
}

}  // namespace rt
