// Executor: where jobs run. The runtime has three kinds: the run loop of a thread (the program's main
// thread, and the test thread in virtual-time tests), the concurrent thread pool, and serial executors
// that run one job at a time on top of another executor (one per serialised object or queue).
// Threading: post() is thread-safe on every executor; a job never runs on two threads at once.
#pragma once

#include "Platform/runtime/UniqueFunction.h"

namespace rt {

class Executor {
public:
    virtual ~Executor() = default;

    // Queues a job. Jobs posted from one thread to one serial executor run in posting order.
    virtual void post(Job job) = 0;

    // True while the calling thread runs a job of this executor.
    bool isCurrent() const;

    // True when the calling thread may run this executor's jobs inline (the run loop it owns),
    // so a blocking wait on it can make progress instead of deadlocking.
    virtual bool drainableByCurrentThread() const { return false; }

    // The executor whose job the calling thread runs now, or null.
    static Executor* current();

protected:
    // Runs a job as this executor's: marks it current for the duration and reports an escaping exception.
    void runJob(Job& job, const char* where);
};

// Runs every job at once on the posting thread. For timer jobs that only hand work on elsewhere.
class InlineExecutor final : public Executor {
public:
    static InlineExecutor& shared();
    void post(Job job) override { runJob(job, "inline job"); }
};

}  // namespace rt
