#include "Platform/runtime/TaskEnvironment.h"

namespace rt {

TaskEnvironment::TaskEnvironment() : runtime_{main_, pool_, clock_, &tasks_}, scope_(runtime_) {
    pool_.alsoWake(main_);  // runUntil waits on the main loop
    previousSink_ = setDiagnosticsSink([this](const std::string& message) {
        std::lock_guard lock(diagnosticsMutex_);
        diagnostics_.push_back(message);
    });
}

TaskEnvironment::~TaskEnvironment() {
    runUntilIdle();
    // Tasks still suspended can never end now: each is destroyed with its frames, one at a time, running
    // what the destruction makes ready (awaiters of its handle) before the next.
    while (PromiseBase* root = tasks_.any()) {
        detail::abandonTask(root, false);
        runUntilIdle();
    }
    setDiagnosticsSink(std::move(previousSink_));
}

void TaskEnvironment::runUntilIdle() {
    while (main_.runUntilIdle() + pool_.runUntilIdle() > 0) {
    }
}

void TaskEnvironment::advanceTo(Instant instant) {
    runUntilIdle();
    Instant next;
    while (clock_.nextDeadline(next) && next <= instant) {
        clock_.setNow(next);
        clock_.fireDue();
        runUntilIdle();
    }
    clock_.setNow(instant);
    runUntilIdle();
}

void TaskEnvironment::advance(Duration by) {
    advanceTo(clock_.now() + by);
}

std::vector<std::string> TaskEnvironment::diagnostics() const {
    std::lock_guard lock(diagnosticsMutex_);
    return diagnostics_;
}

void TaskEnvironment::clearDiagnostics() {
    std::lock_guard lock(diagnosticsMutex_);
    diagnostics_.clear();
}

}  // namespace rt
