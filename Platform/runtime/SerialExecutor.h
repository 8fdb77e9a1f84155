// SerialExecutor: runs its jobs one at a time, in posting order, on top of another executor (by default
// the runtime's pool). Every serialised object and every dispatch-style queue owns one. A coroutine
// that suspends gives the executor up, so other calls may run meanwhile (re-entrancy).
// Threading: post() and sync() from any thread; sync() from inside the executor's own job is a
// programming error and aborts, as a deadlock would otherwise follow.
// Lifetime: the owner destroys it from any thread, also from one of its own jobs; queued jobs are then
// destroyed unrun (a queued task resumption drops its task, see Task.h), and the destructor waits for a job
// running on another thread.
#pragma once

#include <memory>
#include <string>

#include "Platform/runtime/Executor.h"

namespace rt {

class SerialExecutor : public Executor {
  public:
    // `base` null: the current runtime's pool.
    explicit SerialExecutor(std::string label = {}, Executor* base = nullptr);
    ~SerialExecutor() override;

    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void post(Job job) override;
    bool drainableByCurrentThread() const override;

    // Runs `job` on the calling thread once every job posted before it has run (not the jobs those post),
    // with the executor held exclusively for the duration, as a dispatch queue's synchronous call does.
    void sync(Job job);

    // Runs `job` on the calling thread as this executor's job, at once, when no job of it is queued or
    // running (so posting order holds, and one job at a time), and returns true; returns false without
    // running it otherwise. For code on the base executor's own thread that would post and then only wait
    // for its own next turn there.
    bool runNowIfIdle(Job& job);

    const std::string& label() const { return label_; }

    // A job that, wherever it runs, posts `job` here if this executor still exists, and drops it otherwise.
    // Timers use it so that a job due after the executor is gone is not posted to a dead executor.
    Job postingIfAlive(Job job) const;

  private:
    struct State;
    static void drain(const std::shared_ptr<State>& state);
    // Posts a turn to the base executor when jobs wait and none is posted or running; `asLastStep` from the
    // end of a turn, which the base's thread follows at once (Executor::postAsLastStep).
    static void scheduleLocked(const std::shared_ptr<State>& state, bool asLastStep = false);
    static void postTo(const std::shared_ptr<State>& state, Job job);
    void runOwnJob(Job& job) { runJob(job, label_.empty() ? "serial executor job" : label_.c_str()); }

    const std::string label_;
    std::shared_ptr<State> state_;  // shared with drains posted to the base executor
};

}  // namespace rt
