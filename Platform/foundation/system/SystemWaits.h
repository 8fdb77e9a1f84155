// SystemWaits: the one place where a wait, held everywhere else as a std::chrono duration, becomes what a
// system call takes: poll's int of milliseconds and the timeval of SO_RCVTIMEO / SO_SNDTIMEO.
// poll is given whole milliseconds rounded up, so it never returns before the wait is over (a wait already
// over gives 0, one beyond what an int holds is cut to INT_MAX milliseconds); kPollWithoutLimit waits for
// as long as it takes. A timeval keeps the wait to the microsecond (a negative wait gives none: no limit).
// Threading: plain functions, any thread.
#pragma once

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

namespace platform {

// poll's timeout for waiting without a limit.
inline constexpr int kPollWithoutLimit = -1;

// poll's timeout for a wait of `wait`.
inline int pollTimeout(std::chrono::nanoseconds wait) {
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return static_cast<int>(std::clamp<std::int64_t>(milliseconds, 0, INT_MAX));
}

// poll's timeout for waiting until `deadline` of the steady clock.
inline int pollTimeoutUntil(std::chrono::steady_clock::time_point deadline) {
    return pollTimeout(deadline - std::chrono::steady_clock::now());
}

// The timeval of a socket's time-out for `wait`.
inline timeval asTimeval(std::chrono::microseconds wait) {
    if (wait.count() < 0) return timeval{0, 0};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
    return timeval{static_cast<time_t>(seconds.count()), static_cast<suseconds_t>((wait - seconds).count())};
}

}  // namespace platform
