#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Common/Monitors/NotificationWatchdog.h"
#include "Platform/runtime/Cancellation.h"
#include "Platform/runtime/TaskEnvironment.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "WatchedNotification";

class NotificationWatchdogTest : public ::testing::Test {
  protected:
    std::shared_ptr<NotificationWatchdog> makeWatchdog(rt::Duration timeout = 5s) {
        return env.run(NotificationWatchdog::create(
            kName, timeout,
            [this](NotificationWatchdog::Result result) { results.push_back(std::move(result)); }, center));
    }

    void post(const char* name = kName) { center.post(platform::Notification{name, nullptr, {}}); }

    static bool isSuccess(const NotificationWatchdog::Result& result, bool expected) {
        const bool* value = std::get_if<bool>(&result);
        return value && *value == expected;
    }

    rt::TaskEnvironment env;
    platform::NotificationCenter center;
    std::vector<NotificationWatchdog::Result> results;
};

TEST_F(NotificationWatchdogTest, NotificationInTimeReportsArrivalOnceAndTimeoutAddsNothing) {
    auto watchdog = makeWatchdog();
    env.advance(2s);
    post();
    env.runUntilIdle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(isSuccess(results[0], true));

    env.advance(10s);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(env.diagnostics().empty());
}

TEST_F(NotificationWatchdogTest, NoNotificationReportsTimeoutOnlyWhenTheTimeHasElapsed) {
    auto watchdog = makeWatchdog(5s);
    env.advance(5s - 1ms);
    EXPECT_TRUE(results.empty());
    env.advance(1ms);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(isSuccess(results[0], false));
}

TEST_F(NotificationWatchdogTest, NotificationsInQuickSuccessionYieldOneReport) {
    auto watchdog = makeWatchdog();
    post();
    post();
    post();
    env.runUntilIdle();
    env.advance(10s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(isSuccess(results[0], true));
}

TEST_F(NotificationWatchdogTest, NotificationAndTimeoutTogetherYieldOneReport) {
    auto watchdog = makeWatchdog(5s);
    env.runUntilIdle();
    post();  // queued, not yet delivered, when the time-out fires
    env.advance(5s);
    env.advance(1s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<bool>(results[0]));
}

TEST_F(NotificationWatchdogTest, NotificationAfterTheReportIsNotObserved) {
    auto watchdog = makeWatchdog(1s);
    env.advance(1s);
    ASSERT_EQ(results.size(), 1u);
    post();
    env.runUntilIdle();
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(isSuccess(results[0], false));
}

TEST_F(NotificationWatchdogTest, OtherNotificationNamesDoNotCount) {
    auto watchdog = makeWatchdog(1s);
    post("SomethingElse");
    env.runUntilIdle();
    EXPECT_TRUE(results.empty());
    env.advance(1s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(isSuccess(results[0], false));
}

TEST_F(NotificationWatchdogTest, WatchdogReleasedRightAfterCreationStillReportsAtTheTimeout) {
    std::weak_ptr<NotificationWatchdog> weak = makeWatchdog(3s);
    env.runUntilIdle();
    EXPECT_FALSE(weak.expired());  // the time-out task keeps it
    env.advance(3s);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(isSuccess(results[0], false));
    env.runUntilIdle();
    EXPECT_TRUE(weak.expired());  // freed once the time-out task has ended
}

TEST_F(NotificationWatchdogTest, WatchdogReleasedWhileWaitingStillReportsArrival) {
    std::weak_ptr<NotificationWatchdog> weak = makeWatchdog(3s);
    post();
    env.runUntilIdle();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(isSuccess(results[0], true));
    env.runUntilIdle();
    EXPECT_TRUE(weak.expired());  // the cancelled time-out task ended and let go of it
}

}  // namespace
