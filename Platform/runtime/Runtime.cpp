#include "Platform/runtime/Runtime.h"

#include <atomic>

#include "Platform/runtime/ThreadPool.h"

namespace rt {
namespace {

std::atomic<Runtime*> installed{nullptr};

}  // namespace

Runtime& Runtime::processDefault() {
    // Never destroyed: pool threads and timers may still run while static objects go away at exit.
    static Runtime* runtime = new Runtime{Runtime::mainRunLoop(), *new ThreadPool(), SystemClock::shared()};
    return *runtime;
}

RunLoop& Runtime::mainRunLoop() {
    static RunLoop* loop = new RunLoop();
    return *loop;
}

Runtime& Runtime::current() {
    Runtime* runtime = installed.load(std::memory_order_acquire);
    return runtime ? *runtime : processDefault();
}

void TaskRegistry::add(PromiseBase* root) {
    std::lock_guard lock(mutex_);
    roots_.insert(root);
}

void TaskRegistry::remove(PromiseBase* root) {
    std::lock_guard lock(mutex_);
    roots_.erase(root);
}

PromiseBase* TaskRegistry::any() const {
    std::lock_guard lock(mutex_);
    return roots_.empty() ? nullptr : *roots_.begin();
}

ScopedRuntime::ScopedRuntime(Runtime& runtime) : previous_(installed.exchange(&runtime)) {}

ScopedRuntime::~ScopedRuntime() {
    installed.store(previous_);
}

}  // namespace rt
