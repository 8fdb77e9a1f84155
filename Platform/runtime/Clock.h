// Clock: the one source of time for the whole project. Every object that reads the time or waits for it
// takes a Clock (by default the current runtime's). Two readings: the continuous clock (time since boot,
// counting suspended time, CLOCK_BOOTTIME) for intervals and deadlines, and the wall clock for stamps.
// SystemClock is the real one; ManualClock is virtual time for tests, moved only by the test.
// Threading: every member is thread-safe. Timer jobs are posted to the executor given when scheduling.
// SystemClock's timer thread sleeps on the boot clock, so time the machine spends suspended counts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "Platform/runtime/Executor.h"

namespace rt {

using Duration = std::chrono::nanoseconds;

// The continuous clock: nanoseconds since boot, including time the machine slept.
struct ContinuousClock {
    using rep = std::int64_t;
    using period = std::nano;
    using duration = Duration;
    using time_point = std::chrono::time_point<ContinuousClock, Duration>;
    static constexpr bool is_steady = true;
    static time_point now() noexcept;  // CLOCK_BOOTTIME
};

using Instant = ContinuousClock::time_point;
using WallTime = std::chrono::time_point<std::chrono::system_clock, Duration>;

// A scheduled timer job; cancel() keeps it from running when it has not fired yet.
class TimerHandle {
  public:
    struct State;
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // True when this call kept the job from running.
    bool cancel();
    bool isPending() const;

  private:
    std::shared_ptr<State> state_;
};

class Clock {
  public:
    virtual ~Clock() = default;

    virtual Instant now() const = 0;
    virtual WallTime wallNow() const = 0;

    // Posts `job` to `executor` once now() has reached `deadline` (at once when it already has). A job due
    // after the executor is gone is dropped.
    virtual TimerHandle schedule(Instant deadline, Executor& executor, Job job) = 0;

    TimerHandle scheduleAfter(Duration delay, Executor& executor, Job job) {
        return schedule(now() + delay, executor, std::move(job));
    }
};

// The real clock; one timer thread serves every timer of the process.
class SystemClock final : public Clock {
  public:
    static SystemClock& shared();

    Instant now() const override;
    WallTime wallNow() const override;
    TimerHandle schedule(Instant deadline, Executor& executor, Job job) override;

  private:
    SystemClock();
    struct Impl;
    Impl* impl_;  // lives for the whole process, like its thread
};

// Virtual time. Time stands still until the test moves it; moving it posts the jobs of the timers that
// came due, in deadline order (TaskEnvironment::advance drains the executors between them).
class ManualClock final : public Clock {
  public:
    // Starts at 1,000 s after boot and at 2026-01-01 00:00:00 UTC on the wall clock.
    ManualClock();
    ~ManualClock() override;

    Instant now() const override;
    WallTime wallNow() const override;
    TimerHandle schedule(Instant deadline, Executor& executor, Job job) override;

    // Sets both readings forward (never back) by the same amount, firing nothing.
    void setNow(Instant instant);
    // Moves only the wall clock (as a user changing the system time would).
    void setWallNow(WallTime wall);

    // The earliest deadline of a pending timer, if any.
    bool nextDeadline(Instant& deadline) const;
    // Posts the jobs of every pending timer due at now(); returns how many.
    std::size_t fireDue();
    // Moves time to `instant` by steps, firing timers in deadline order (without draining executors).
    void advanceTo(Instant instant);
    void advance(Duration by) { advanceTo(now() + by); }

    std::size_t pendingTimerCount() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rt
