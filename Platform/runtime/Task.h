// Task<T>: a lazy coroutine that yields a T or throws. Awaiting a task (co_await) starts it on the
// awaiter's executor, shares the awaiter's cancellation and resumes the awaiter on the awaiter's own
// executor when it ends, with its value or its exception. A task moves to another executor with
// co_await hopTo(executor); a serialised object's method does so first thing, which makes its calls run
// one at a time on the object's serial executor while the caller waits asynchronously.
// Coroutine methods take their parameters by value: a reference may dangle once the caller moves on.
// Threading: a Task object is owned by one thread until it is awaited or spawned (Spawn.h).
// Lifetime: a suspended task does not keep the executor it is to resume on alive. A resumption whose
// executor is gone (destroyed before the resumption was posted, or with the resumption still queued) is
// dropped and reported, and the whole task it belongs to (the spawned task, with every frame it awaits)
// is destroyed; its handle ends with ExecutorGoneError.
#pragma once

#include <concepts>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "Platform/runtime/Cancellation.h"
#include "Platform/runtime/Executor.h"

namespace rt {

// What every coroutine promise of the runtime carries: where the frame runs now, its cancellation,
// and whom to resume (on which executor) when it ends.
struct PromiseBase {
    Executor* executor = nullptr;
    std::shared_ptr<CancelState> cancel;
    std::coroutine_handle<> continuation;
    Executor* continuationExecutor = nullptr;
    std::shared_ptr<Executor::Liveness> continuationLiveness;  // continuationExecutor's token
    std::exception_ptr exception;
    // The frame that drives the spawned task this frame belongs to, and (on that frame only) how to destroy
    // the whole task when it can no longer resume. `report`: say so through Diagnostics.
    PromiseBase* root = nullptr;
    void (*abandonRoot)(PromiseBase& root, bool report) = nullptr;
};

// The error a task's handle ends with when the task was destroyed because an executor it was to resume on
// is gone. A kind of cancellation: the task stopped without failing by itself.
class ExecutorGoneError : public CancellationError {
  public:
    const char* what() const noexcept override { return "ExecutorGoneError"; }
};

template <typename P>
concept RuntimePromise = std::derived_from<P, PromiseBase>;

namespace detail {

// Destroys the task `root` drives, as one whose resumption could not be delivered.
inline void abandonTask(PromiseBase* root, bool report) {
    if (root && root->abandonRoot) root->abandonRoot(*root, report);
}

// The job that resumes a suspended frame. Destroyed without having run (its executor went away with it
// queued), it destroys the frame's task instead, so neither the frame nor its awaiters are left hanging.
class ResumeJob {
  public:
    ResumeJob(std::coroutine_handle<> handle, PromiseBase* root) : handle_(handle), root_(root) {}
    ResumeJob(ResumeJob&& other) noexcept : handle_(std::exchange(other.handle_, {})), root_(other.root_) {}
    ResumeJob& operator=(ResumeJob&&) = delete;
    ~ResumeJob() {
        if (handle_) abandonTask(root_, true);
    }
    void operator()() { std::exchange(handle_, {}).resume(); }

  private:
    std::coroutine_handle<> handle_;
    PromiseBase* root_;
};

// Where and how a suspended frame resumes: a job of the executor behind `target` while it exists (the
// task is abandoned when it does not), or inline when there is no executor.
struct Suspended {
    std::coroutine_handle<> handle;
    PromiseBase* root = nullptr;
    std::shared_ptr<Executor::Liveness> target;

    template <RuntimePromise P>
    static Suspended of(std::coroutine_handle<P> self) {
        PromiseBase& promise = self.promise();
        return Suspended{self, promise.root, promise.executor ? promise.executor->liveness() : nullptr};
    }

    void resume() const {
        if (!target) {
            handle.resume();
            return;
        }
        Job job = ResumeJob(handle, root);
        target->post(job);  // refused: `job` is dropped here, which abandons the task
    }
};

// Resumes `handle` as a job of `executor`, or inline when there is none. The executor must be alive;
// a suspension that may outlive it resumes through Suspended instead.
inline void resumeOn(Executor* executor, std::coroutine_handle<> handle) {
    if (executor) {
        executor->post([handle] { handle.resume(); });
    } else {
        handle.resume();
    }
}

struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <RuntimePromise P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
        PromiseBase& promise = self.promise();
        if (!promise.continuation) return std::noop_coroutine();
        if (!promise.continuationExecutor || promise.continuationExecutor == promise.executor) {
            return promise.continuation;  // already where the awaiter runs
        }
        // The awaiter's executor may be gone by now; its token says so, and the task is then abandoned
        // (which destroys this frame too: nothing of it is touched after the post).
        Suspended{promise.continuation, promise.root, std::move(promise.continuationLiveness)}.resume();
        return std::noop_coroutine();
    }
    void await_resume() noexcept {}
};

template <typename T>
struct ValueSlot {
    std::optional<T> value;
    template <typename U>
    void return_value(U&& result) {
        value.emplace(std::forward<U>(result));
    }
    T take() { return std::move(*value); }
};

template <>
struct ValueSlot<void> {
    void return_void() {}
    void take() {}
};

}  // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
  public:
    struct promise_type : PromiseBase, detail::ValueSlot<T> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        detail::FinalAwaiter final_suspend() noexcept { return {}; }
        void unhandled_exception() { exception = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;
    using value_type = T;

    Task() = default;
    explicit Task(Handle handle) : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task() {
        if (handle_) handle_.destroy();
    }

    bool valid() const { return bool(handle_); }

    struct Awaiter {
        Handle child;
        bool await_ready() const noexcept { return false; }
        template <RuntimePromise P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
            promise_type& promise = child.promise();
            PromiseBase& awaiting = parent.promise();
            promise.continuation = parent;
            promise.continuationExecutor = awaiting.executor;
            if (awaiting.executor) promise.continuationLiveness = awaiting.executor->liveness();
            promise.executor = awaiting.executor;
            promise.root = awaiting.root;
            if (!promise.cancel) promise.cancel = awaiting.cancel;
            return child;
        }
        T await_resume() {
            promise_type& promise = child.promise();
            if (promise.exception) std::rethrow_exception(promise.exception);
            return promise.take();
        }
    };

    Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }

    // Hands the frame over to a driver (Spawn.h); the Task no longer owns it.
    Handle release() { return std::exchange(handle_, {}); }

  private:
    Handle handle_;
};

// co_await hopTo(executor): continues the awaiting coroutine as a job of `executor`.
struct HopAwaiter {
    Executor& target;
    bool await_ready() const noexcept { return false; }
    template <RuntimePromise P>
    bool await_suspend(std::coroutine_handle<P> self) {
        PromiseBase& promise = self.promise();
        if (promise.executor == &target && target.isCurrent()) return false;
        promise.executor = &target;
        target.post(detail::ResumeJob(self, promise.root));
        return true;
    }
    void await_resume() const noexcept {}
};

inline HopAwaiter hopTo(Executor& executor) {
    return HopAwaiter{executor};
}

// Where the awaiting task runs and its cancellation, read without suspending.
struct TaskContext {
    Executor* executor = nullptr;
    std::shared_ptr<CancelState> cancel;
};

struct ContextAwaiter {
    TaskContext context;
    bool await_ready() const noexcept { return false; }
    template <RuntimePromise P>
    bool await_suspend(std::coroutine_handle<P> self) noexcept {
        context = TaskContext{self.promise().executor, self.promise().cancel};
        return false;
    }
    TaskContext await_resume() { return std::move(context); }
};

inline ContextAwaiter currentContext() {
    return {};
}

// co_await isCancelled(): whether the awaiting task was cancelled.
inline Task<bool> isCancelled() {
    TaskContext context = co_await currentContext();
    co_return context.cancel&& context.cancel->isCancelled();
}

// co_await checkCancellation(): throws CancellationError when the awaiting task was cancelled.
inline Task<void> checkCancellation() {
    if (co_await isCancelled()) throw CancellationError();
}

}  // namespace rt
