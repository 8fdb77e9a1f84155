#include "Platform/coremedia/HostClock.h"

#include "Platform/runtime/Runtime.h"

struct CMClock {};

CMClockRef CMClockGetHostTimeClock() {
    static const CMClock hostClock;
    return &hostClock;
}

std::uint64_t CMHostTimeNanoseconds() {
    return static_cast<std::uint64_t>(rt::currentClock().now().time_since_epoch().count());
}

CMTime CMClockGetTime(CMClockRef clock) {
    if (!clock) return kCMTimeInvalid;
    return CMTimeMake(static_cast<std::int64_t>(CMHostTimeNanoseconds()), 1'000'000'000);
}
