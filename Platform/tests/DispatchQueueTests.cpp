// Dispatch-style queues and timer sources in virtual time.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "Platform/runtime/DispatchQueue.h"
#include "Platform/runtime/TaskEnvironment.h"

using namespace std::chrono_literals;

namespace {

TEST(DispatchQueue, AsyncAsyncAfterAndSyncKeepTheirOrder) {
    rt::TaskEnvironment env;
    rt::DispatchQueue queue("app.quolt.test");
    std::vector<std::string> order;
    // Queued first but due only at 2 s of virtual time, so it must not hold back the jobs queued
    // after it.
    queue.asyncAfter(2s, [&] { order.push_back("after 2s"); });
    queue.async([&] { order.push_back("first"); });
    queue.async([&] { order.push_back("second"); });
    // sync runs after everything queued before it, on the calling thread.
    const int answer = queue.syncResult([&] {
        order.push_back("sync");
        return 42;
    });
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "sync"}));
    env.advance(2s);
    EXPECT_EQ(order.back(), "after 2s");
    // An exception thrown inside the job comes out of syncResult in the caller, unlike one from an
    // async job, which has no caller to reach.
    EXPECT_THROW(queue.syncResult([]() -> int { throw std::runtime_error("inside"); }), std::runtime_error);
}

TEST(DispatchQueue, AJobDueAfterTheQueueIsGoneIsDropped) {
    rt::TaskEnvironment env;
    bool ran = false;
    {
        // The inner scope destroys the queue before the 1 s deadline, while `ran` outlives it and
        // can still be checked after the clock passes that deadline.
        rt::DispatchQueue queue("short-lived");
        queue.asyncAfter(1s, [&] { ran = true; });
    }
    env.advance(2s);
    EXPECT_FALSE(ran);
}

TEST(DispatchQueue, AnErrorThrownByAQueuedJobIsReportedNotLost) {
    rt::TaskEnvironment env;
    rt::DispatchQueue queue("app.quolt.failing");
    // The failing job goes first, so `later` shows that the queue goes on after an exception.
    queue.async([] { throw std::runtime_error("job failed"); });
    bool later = false;
    queue.async([&] { later = true; });
    env.runUntilIdle();
    EXPECT_TRUE(later);
    ASSERT_EQ(env.diagnostics().size(), 1u);
    EXPECT_NE(env.diagnostics()[0].find("app.quolt.failing"), std::string::npos);
    EXPECT_NE(env.diagnostics()[0].find("job failed"), std::string::npos);
}

TEST(DispatchTimerSource, RepeatsSuspendsAndCancels) {
    rt::TaskEnvironment env;
    rt::DispatchQueue queue("timer");
    rt::DispatchTimerSource timer(queue);
    int fired = 0;
    bool cancelled = false;
    timer.setEventHandler([&] { ++fired; });
    timer.setCancelHandler([&] { cancelled = true; });
    timer.schedule(env.now() + 100ms, 100ms);
    env.advance(1s);
    EXPECT_EQ(fired, 0) << "a new source starts suspended";
    // The clock has moved 1 s since the first schedule, so the start is set anew from now: ticks
    // at 100, 200, ... 1000 ms make ten, the one exactly at the end included.
    timer.schedule(env.now() + 100ms, 100ms);
    timer.resume();
    env.advance(1s);
    EXPECT_EQ(fired, 10);
    timer.suspend();
    env.advance(1s);
    EXPECT_EQ(fired, 10);
    timer.resume();
    // Ten ticks fell due while suspended and count as one, giving 11; those at 100 and 200 ms
    // after the resume give 13, and 250 ms ends before the next.
    env.advance(250ms);
    EXPECT_EQ(fired, 13) << "the ticks missed while suspended fire once, then the cadence goes on";
    timer.cancel();
    env.advance(1s);
    EXPECT_EQ(fired, 13);
    EXPECT_TRUE(cancelled);
}

TEST(ManualClock, FiresTimersInDeadlineOrderAndHonoursCancel) {
    rt::TaskEnvironment env;
    std::vector<int> order;
    auto& clock = env.clock();
    // Scheduled as 3, 2, 1 so that the result can only come from the deadlines. The discarded
    // return values do not cancel their timers.
    clock.scheduleAfter(3s, env.main(), [&] { order.push_back(3); });
    auto cancelled = clock.scheduleAfter(2s, env.main(), [&] { order.push_back(2); });
    clock.scheduleAfter(1s, env.main(), [&] { order.push_back(1); });
    // The first cancel stops a pending timer and says true; the second finds nothing left to stop.
    EXPECT_TRUE(cancelled.cancel());
    EXPECT_FALSE(cancelled.cancel());
    const auto wallBefore = clock.wallNow();
    env.advance(5s);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_EQ(clock.wallNow() - wallBefore, 5s) << "both readings move together";
}

}  // namespace
