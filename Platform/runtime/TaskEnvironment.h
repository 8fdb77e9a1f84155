// TaskEnvironment: virtual time and a single-threaded runtime for tests. While it exists it is the current
// runtime: the main executor and the pool are run loops drained by the test thread, and the clock is a
// ManualClock that moves only when the test says so. Tests never sleep on real time.
//   TaskEnvironment env;
//   auto handle = rt::spawn(env.main(), someTask());
//   env.advance(std::chrono::seconds(2));      // fires due timers in order, running what they start
//   EXPECT_EQ(env.run(otherTask()), 42);        // runs to the end, moving time as far as needed
// Errors reported by the runtime are collected (diagnostics()) instead of printed.
// Threading: create, drive and destroy on the test thread.
// Lifetime: at its end the environment runs what is ready, then destroys every task spawned under it that
// is still suspended (its handle ends with a CancellationError), then the queued jobs and timers.
#pragma once

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Diagnostics.h"
#include "Platform/runtime/RunLoop.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/SanitizerBuild.h"
#include "Platform/runtime/Spawn.h"

namespace rt {

class TaskEnvironment {
  public:
    TaskEnvironment();
    ~TaskEnvironment();
    TaskEnvironment(const TaskEnvironment&) = delete;
    TaskEnvironment& operator=(const TaskEnvironment&) = delete;

    RunLoop& main() { return main_; }
    RunLoop& pool() { return pool_; }
    ManualClock& clock() { return clock_; }
    Instant now() const { return clock_.now(); }

    // Runs every ready job of both loops until none is left; time stands still.
    void runUntilIdle();
    // Moves virtual time forward, firing timers in deadline order and running what each one starts.
    void advance(Duration by);
    void advanceTo(Instant instant);

    // Spawns `task` on the main executor and drives it to its end, moving virtual time to each next timer
    // whenever nothing is ready. Throws std::runtime_error when the task can never end (no job, no timer).
    template <typename T>
    T run(Task<T> task) {
        auto handle = spawn(main_, std::move(task), "TaskEnvironment::run");
        driveUntil([&] { return handle.isDone(); });
        return handle.get();
    }

    // Drives like run() until `done` returns true.
    template <typename Predicate>
    void driveUntil(Predicate done) {
        for (;;) {
            runUntilIdle();
            if (done()) return;
            Instant next;
            if (!clock_.nextDeadline(next))
                throw std::runtime_error("TaskEnvironment: stalled, nothing left to run");
            clock_.advanceTo(next);
        }
    }

    // Runs ready work (time stands still) until `done` returns true, waiting in real time for jobs that
    // other threads post (a socket's I/O thread, a child process's answer); gives up after `realTimeout`.
    // Returns whether `done` became true. The bound is a safety net for a broken test, not a timing; it
    // widens in a build that runs slower (kRealTimeoutScale).
    template <typename Predicate>
    bool runUntil(Predicate done, std::chrono::milliseconds realTimeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + realTimeout * kRealTimeoutScale;
        for (;;) {
            runUntilIdle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // A post to either loop ends the wait; the short cap also catches a `done` that turns true on
            // another thread without a post.
            main_.waitForJobs(
                std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2)));
        }
    }

    // What the runtime reported (unhandled errors, continuation misuse), oldest first.
    std::vector<std::string> diagnostics() const;
    void clearDiagnostics();

  private:
    RunLoop main_;
    RunLoop pool_;
    ManualClock clock_;
    TaskRegistry tasks_;
    Runtime runtime_;
    ScopedRuntime scope_;
    mutable std::mutex diagnosticsMutex_;
    std::vector<std::string> diagnostics_;
    DiagnosticsSink previousSink_;
};

}  // namespace rt
