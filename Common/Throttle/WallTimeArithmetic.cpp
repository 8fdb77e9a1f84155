#include "Common/Throttle/WallTimeArithmetic.h"

#include <cmath>

namespace Throttle {

rt::WallTime adding(rt::WallTime time, Seconds length) {
    // Beyond ±9.2e18 ns (about 292 years) the length alone leaves the range of the clock's count.
    constexpr double kLimit = 9.2e18;
    const double nanoseconds = length.count() * 1e9;
    if (std::isnan(nanoseconds) || nanoseconds >= kLimit) return rt::WallTime::max();
    if (nanoseconds <= -kLimit) return rt::WallTime::min();
    rt::Duration::rep sum = 0;
    if (__builtin_add_overflow(time.time_since_epoch().count(), std::llround(nanoseconds), &sum)) {
        return nanoseconds > 0 ? rt::WallTime::max() : rt::WallTime::min();
    }
    return rt::WallTime(rt::Duration(sum));
}

}  // namespace Throttle
