// Retry<T>: calls an asynchronous operation until it yields a value: at most `attempts` calls with a pause of
// `interval` on the continuous clock between two calls (measured from the end of the earlier call), none
// before the first or after the last. An error or a cancellation ends it at once and reaches the caller.
// Threading: runs on the calling task; the closure must be safe to call from any task.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Common/Concurrency/RetryError.h"
#include "Platform/runtime/Sleep.h"

template <typename T>
struct Retry {
    std::string logIdentifier;
    std::function<rt::Task<std::optional<T>>()> closure;

    // Throws RetryError::invalidAttempts (attempts < 1, the closure is not called) or
    // RetryError::retryFailed (no call gave a value).
    rt::Task<T> attempt(int attempts, rt::Duration interval, rt::Clock& clock = rt::currentClock()) const {
        return run(logIdentifier, closure, attempts, interval, &clock);
    }

  private:
    static rt::Task<T> run(std::string logIdentifier, std::function<rt::Task<std::optional<T>>()> closure,
                           int attempts, rt::Duration interval, rt::Clock* clock) {
        if (attempts <= 0) throw RetryError(RetryError::invalidAttempts{attempts, logIdentifier});
        for (int i = 0;; ++i) {
            std::optional<T> value = co_await closure();
            if (value) co_return std::move(*value);
            if (i == attempts - 1) throw RetryError(RetryError::retryFailed{logIdentifier});
            co_await rt::sleepUntil(clock->now() + interval, *clock);
        }
    }
};
