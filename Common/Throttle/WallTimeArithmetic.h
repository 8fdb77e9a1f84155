// Adding a length in seconds (a double) to a wall-clock time without overflowing: a sum past the
// representable range gives the latest (or earliest) time, which then works as "never" for a window end.
// Threading: pure functions.
#pragma once

#include "Platform/runtime/Clock.h"

namespace Throttle {

// The time that never comes.
inline constexpr rt::WallTime distantFuture() {
    return rt::WallTime::max();
}

// `time` + `seconds`, saturating at the ends of rt::WallTime; a NaN length gives distantFuture().
rt::WallTime addingSeconds(rt::WallTime time, double seconds);

}  // namespace Throttle
