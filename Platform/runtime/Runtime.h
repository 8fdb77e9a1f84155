// Runtime: the executors and the clock that code reaches when nothing more specific was injected:
// the main executor (the program's main run loop), the concurrent pool and the clock. A program uses
// the process-wide default; a test installs its own (TaskEnvironment) for its duration.
// Threading: current() may be called from any thread; install a runtime before starting work with it.
#pragma once

#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Executor.h"
#include "Platform/runtime/RunLoop.h"

#include <mutex>
#include <unordered_set>

namespace rt {

struct PromiseBase;

// The spawned tasks that have not ended yet, for a runtime that must destroy what is left when it ends
// (TaskEnvironment). Threading: thread-safe.
class TaskRegistry {
  public:
    void add(PromiseBase* root);
    void remove(PromiseBase* root);
    // Some task still registered, or null.
    PromiseBase* any() const;

  private:
    mutable std::mutex mutex_;
    std::unordered_set<PromiseBase*> roots_;
};

struct Runtime {
    Executor& main;
    Executor& pool;
    Clock& clock;
    TaskRegistry* tasks = nullptr;  // when set, spawned tasks register here until they end

    // The installed runtime, or the process default (main run loop, thread pool, system clock).
    static Runtime& current();
    // The process default, whichever runtime is installed: for what lives as long as the process.
    static Runtime& processDefault();

    // The process default's main run loop, which the program's main thread runs.
    static RunLoop& mainRunLoop();
};

// Installs a runtime for the scope's lifetime and restores the previous one afterwards.
class ScopedRuntime {
  public:
    explicit ScopedRuntime(Runtime& runtime);
    ~ScopedRuntime();
    ScopedRuntime(const ScopedRuntime&) = delete;
    ScopedRuntime& operator=(const ScopedRuntime&) = delete;

  private:
    Runtime* previous_;
};

inline Executor& mainExecutor() {
    return Runtime::current().main;
}
inline Executor& poolExecutor() {
    return Runtime::current().pool;
}
inline Clock& currentClock() {
    return Runtime::current().clock;
}

}  // namespace rt
