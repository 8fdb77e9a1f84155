// The conversions of waits to what system calls take: poll never wakes before a wait is over, and a socket
// time-out keeps the wait to the microsecond.
#include <gtest/gtest.h>

#include <climits>

#include "Platform/foundation/system/SystemWaits.h"

using namespace std::chrono_literals;

TEST(SystemWaits, PollIsGivenWholeMillisecondsRoundedUpAndBounded) {
    struct Case {
        std::chrono::nanoseconds wait;
        int milliseconds;
    };
    for (const auto& c : {Case{0ns, 0}, Case{-5ms, 0}, Case{1ns, 1}, Case{999us, 1}, Case{1ms, 1},
                          Case{1001us, 2}, Case{2s, 2000}, Case{std::chrono::hours(24 * 30), INT_MAX}}) {
        EXPECT_EQ(platform::pollTimeout(c.wait), c.milliseconds) << c.wait.count() << " ns";
    }
    EXPECT_EQ(platform::pollTimeoutUntil(std::chrono::steady_clock::now() - 1s), 0) << "a deadline passed";
    const int left = platform::pollTimeoutUntil(std::chrono::steady_clock::now() + 10s);
    EXPECT_GT(left, 9000);
    EXPECT_LE(left, 10000);
}

TEST(SystemWaits, ASocketTimeOutKeepsTheWaitToTheMicrosecond) {
    struct Case {
        std::chrono::microseconds wait;
        time_t seconds;
        suseconds_t microseconds;
    };
    for (const auto& c : {Case{0us, 0, 0}, Case{-1s, 0, 0}, Case{1500ms, 1, 500'000}, Case{10s, 10, 0},
                          Case{999'999us, 0, 999'999}}) {
        const timeval value = platform::asTimeval(c.wait);
        EXPECT_EQ(value.tv_sec, c.seconds) << c.wait.count() << " us";
        EXPECT_EQ(value.tv_usec, c.microseconds) << c.wait.count() << " us";
    }
}
