// XPCStartGate: the executor under the queue of a connection a listener has not yet decided on. The
// connection gets no thread and no descriptor of its own before it is accepted, yet its queue exists
// from the start (a delegate may set handlers and send while it decides): jobs wait at the gate until
// open() names where they run from then on (the connection's socket thread once accepted, the runtime's
// pool when refused).
// Threading: post() and open() from any thread. A serial queue keeps its own order above it, so jobs that
// pass while the gate opens need no order among themselves.
// Lifetime: owned by its connection; it must outlive the queue built on it. The target passed to open()
// must outlive the gate's posts (the connection ends its queue before its loop).
#pragma once

#include <deque>
#include <mutex>

#include "Platform/runtime/Executor.h"

namespace platform {

class XPCStartGate final : public rt::Executor {
  public:
    ~XPCStartGate() override { retire(); }

    void post(rt::Job job) override {
        rt::Executor* target = nullptr;
        {
            std::lock_guard lock(mutex_);
            target = target_;
            if (!target) {
                held_.push_back(std::move(job));
                return;
            }
        }
        target->post(std::move(job));
    }

    // From now on every job goes to `target`, the held ones first.
    void open(rt::Executor& target) {
        std::deque<rt::Job> held;
        {
            std::lock_guard lock(mutex_);
            if (target_) return;
            target_ = &target;
            held.swap(held_);
        }
        for (auto& job : held) target.post(std::move(job));
    }

  private:
    std::mutex mutex_;
    rt::Executor* target_ = nullptr;
    std::deque<rt::Job> held_;
};

}  // namespace platform
