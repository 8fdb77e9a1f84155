// withCheckedThrowingContinuation(timeout, body): awaits a callback-style operation for at most `timeout`.
// The body receives a one-shot continuation and hands it to whatever completes the operation, on any thread.
// The operation and a sleep on the continuous clock race as two children of a task group: the first value
// wins (the sleep is cancelled); the first error wins, be it the body's, TimeoutError::timedOut or a
// cancellation. A waiting continuation does not react to cancellation, so the call ends only once the body
// has resumed its continuation; what it delivers after a time-out is discarded.
// Threading: call from a task; the body runs on a pool child task and may resume from any thread.
#pragma once

#include "Common/Concurrency/TimeoutError.h"
#include "Platform/runtime/Continuation.h"
#include "Platform/runtime/Sleep.h"
#include "Platform/runtime/TaskGroup.h"

namespace detail {

inline constexpr char kTimeoutContinuationName[] = "withCheckedThrowingContinuation(timeout:body:)";

template <typename T, typename Body>
rt::Task<T> awaitBody(Body body) {
    co_return co_await rt::withCheckedContinuation<T>(kTimeoutContinuationName, std::move(body));
}

template <typename T>
rt::Task<T> failAfter(rt::Duration timeout, rt::Clock* clock) {
    co_await rt::sleepFor(timeout, *clock);
    throw TimeoutError(TimeoutError::timedOut);
}

}  // namespace detail

template <typename T, typename Body>
rt::Task<T> withCheckedThrowingContinuation(rt::Duration timeout, Body body,
                                            rt::Clock& clock = rt::currentClock()) {
    rt::Clock* timeClock = &clock;
    auto race = [timeout, timeClock, &body](rt::ThrowingTaskGroup<T>& group) -> rt::Task<T> {
        group.addTask(detail::awaitBody<T>(std::move(body)));
        group.addTask(detail::failAfter<T>(timeout, timeClock));
        auto first = co_await group.next();  // a child's error leaves the group, which cancels the other
        if (!first) throw TimeoutError(TimeoutError::unexpectedResult);
        group.cancelAll();
        if constexpr (!std::is_void_v<T>) co_return std::move(*first);
    };
    co_return co_await rt::withThrowingTaskGroup<T>(std::move(race));
}
