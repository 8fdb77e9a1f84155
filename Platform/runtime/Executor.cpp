#include "Platform/runtime/Executor.h"

#include <exception>
#include <thread>

#include "Platform/runtime/Diagnostics.h"

namespace rt {
namespace {
thread_local Executor* tlsCurrent = nullptr;
}

Executor::Executor() : liveness_(std::make_shared<Liveness>(*this)) {}

Executor::~Executor() {
    retire();
}

void Executor::retire() noexcept {
    liveness_->retire();
}

void Executor::Liveness::retire() noexcept {
    state_.fetch_or(kRetired, std::memory_order_acq_rel);
    // Posts under way finish within a few instructions; a post from the executor's own job cannot be
    // under way here, as that job is the one running this destructor.
    while ((state_.load(std::memory_order_acquire) & ~kRetired) != 0) std::this_thread::yield();
}

InlineExecutor& InlineExecutor::shared() {
    static InlineExecutor executor;
    return executor;
}

Executor* Executor::current() {
    return tlsCurrent;
}

bool Executor::isCurrent() const {
    return tlsCurrent == this;
}

void Executor::runJob(Job& job, const char* where) {
    Executor* previous = tlsCurrent;
    tlsCurrent = this;
    try {
        job();
    } catch (...) {
        reportUnhandledError(std::current_exception(), where);
    }
    tlsCurrent = previous;
}

}  // namespace rt
