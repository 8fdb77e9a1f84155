// Throttle::Seconds, the throttles' length of time (seconds in a double, so a window can grow by any factor),
// and adding one to a wall-clock time without overflowing: a sum past the representable range gives the
// latest (or earliest) time, which then works as "never" for a window end.
// Threading: pure functions.
#pragma once

#include <chrono>

#include "Platform/runtime/Clock.h"

namespace Throttle {

// A window's length. Any std::chrono duration converts to it.
using Seconds = std::chrono::duration<double>;

// The time that never comes.
inline constexpr rt::WallTime distantFuture() {
    return rt::WallTime::max();
}

// `time` + `length`, saturating at the ends of rt::WallTime; a NaN length gives distantFuture().
rt::WallTime adding(rt::WallTime time, Seconds length);

}  // namespace Throttle
