#include "Platform/runtime/Executor.h"

#include <exception>

#include "Platform/runtime/Diagnostics.h"

namespace rt {
namespace {
thread_local Executor* tlsCurrent = nullptr;
}

InlineExecutor& InlineExecutor::shared() {
    static InlineExecutor executor;
    return executor;
}

Executor* Executor::current() { return tlsCurrent; }

bool Executor::isCurrent() const { return tlsCurrent == this; }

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
