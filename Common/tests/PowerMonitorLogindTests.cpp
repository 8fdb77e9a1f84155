// The power monitor fed by a login manager on a private bus of the test's own (the test plays logind).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/Monitors/PowerMonitor.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/session/testing/FakeLogind.h"
#include "Platform/session/testing/PrivateBus.h"

namespace {

using PowerState = PowerMonitor::PowerState;
namespace testing_bus = platform::session::testing;

// Both halves of the round trip are checked twice, once by the callback's list and once by asking
// the monitor directly.
TEST(PowerMonitorLogindTest, SleepAndWakeAnnouncementsBecomeSuspendedThenNormal) {
    testing_bus::PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << "no private D-Bus for this test: " << bus.failure();
    std::string failure;
    auto logind = testing_bus::FakeLogind::start(bus.address(), true, false, &failure);
    ASSERT_TRUE(logind) << failure;

    rt::TaskEnvironment env;
    platform::power::PowerSources sources;
    ASSERT_TRUE(sources.attachLogind({bus.address(), ""}, &failure)) << failure;
    auto monitor = PowerMonitor::create(sources);
    std::vector<PowerState> states;
    // A null method callback is accepted; only the states are followed in this test.
    env.run(monitor->start(nullptr, [&](PowerState state) { states.push_back(state); }));

    logind->prepareForSleep(true);
    // Waiting for the first state before the next signal goes out keeps the order known, and the
    // list grows from one entry to exactly two.
    ASSERT_TRUE(env.runUntil([&] { return states.size() == 1; }));
    EXPECT_EQ(monitor->powerState(), PowerState::suspended);
    logind->prepareForSleep(false);
    ASSERT_TRUE(env.runUntil([&] { return states.size() == 2; }));
    EXPECT_EQ(states, (std::vector{PowerState::suspended, PowerState::normal}));
    EXPECT_EQ(monitor->powerState(), PowerState::normal);

    env.run(monitor->stop());
    logind->prepareForShutdown(true);  // after stop: seen by the platform, not by the callback
    sources.detachLogind();
    // Runs whatever the stop, the shutdown signal or the detaching left queued. A callback that
    // came late would show up as a third entry before the count is checked.
    env.runUntilIdle();
    EXPECT_EQ(states.size(), 2u);
}

}  // namespace
