// The host-time clock of the media stand-ins: media time and host nanoseconds read from the runtime's
// clock (rt::currentClock()), so code stamped with host time runs in a test's virtual time.
// Threading: any thread.
#pragma once

#include <cstdint>

#include "Platform/coremedia/MediaTypes.h"

struct CMClock;
using CMClockRef = const CMClock*;

// The one host-time clock of the process.
CMClockRef CMClockGetHostTimeClock();
// The clock's current time in nanoseconds (time scale 1,000,000,000).
CMTime CMClockGetTime(CMClockRef clock);
// The host time in nanoseconds, the same reading as CMClockGetTime of the host-time clock.
std::uint64_t CMHostTimeNanoseconds();
