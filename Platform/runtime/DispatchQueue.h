// DispatchQueue: a labelled serial queue in the manner of the platform's dispatch queues, for code written
// against queues rather than tasks: async, asyncAfter (on the runtime clock), sync. It is an executor,
// so tasks may also hop onto it.
// Threading: every member is thread-safe; sync() from the queue's own job aborts (it would deadlock).
#pragma once

#include <functional>
#include <optional>
#include <type_traits>

#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/SerialExecutor.h"

namespace rt {

class DispatchQueue : public SerialExecutor {
  public:
    // `base` null: the runtime's pool; `clock` null: the runtime's clock.
    explicit DispatchQueue(std::string label, Executor* base = nullptr, Clock* clock = nullptr)
        : SerialExecutor(std::move(label), base), clock_(clock ? *clock : currentClock()) {}
    // Refuses timer ticks and resumptions before anything of the queue is torn down.
    ~DispatchQueue() override { retire(); }

    void async(Job job) { post(std::move(job)); }

    // A job still due when the queue goes away is dropped.
    TimerHandle asyncAfter(Instant deadline, Job job) {
        return clock_.schedule(deadline, InlineExecutor::shared(), postingIfAlive(std::move(job)));
    }
    TimerHandle asyncAfter(Duration delay, Job job) {
        return asyncAfter(clock_.now() + delay, std::move(job));
    }

    // Runs `work` on the calling thread, serialised with the queue, and returns its result.
    template <typename F>
    auto syncResult(F work) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        std::exception_ptr error;
        if constexpr (std::is_void_v<R>) {
            sync([&] {
                try {
                    work();
                } catch (...) {
                    error = std::current_exception();
                }
            });
            if (error) std::rethrow_exception(error);
        } else {
            std::optional<R> result;
            sync([&] {
                try {
                    result.emplace(work());
                } catch (...) {
                    error = std::current_exception();
                }
            });
            if (error) std::rethrow_exception(error);
            return std::move(*result);
        }
    }

    Clock& clock() const { return clock_; }

  private:
    Clock& clock_;
};

// A timer source on a queue: fires its handler on the queue at a deadline and then, when repeating, every
// interval after it (fires missed while the queue was busy are merged into one). Starts suspended.
// Threading: every member is thread-safe; the handler runs on the queue. A tick due after the queue is
// gone is dropped (the clock posts only into a live executor); cancel() needs the queue alive.
class DispatchTimerSource {
  public:
    explicit DispatchTimerSource(Executor& queue, Clock* clock = nullptr);
    ~DispatchTimerSource();
    DispatchTimerSource(const DispatchTimerSource&) = delete;
    DispatchTimerSource& operator=(const DispatchTimerSource&) = delete;

    void setEventHandler(std::function<void()> handler);
    void setCancelHandler(std::function<void()> handler);

    // `repeating` absent: fires once.
    void schedule(Instant deadline, std::optional<Duration> repeating = std::nullopt);
    void resume();
    void suspend();
    // Stops for good; the cancel handler runs on the queue. A handler already queued does not run.
    void cancel();
    bool isCancelled() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace rt
