#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/Monitors/SystemVideoEffectsMonitor.h"
#include "Platform/foundation/defaults/UserDefaults.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/tests/PlatformTestSupport.h"

namespace {

using Status = SystemVideoEffectsMonitor::Status;
using platform::videoeffects::CaptureDeviceEffects;
using platform::videoeffects::Effect;
using platform::videoeffects::OperatingSystemVersion;

Status centerStageOnly() {
    Status status;
    status.isCenterStageEnabled = true;
    return status;
}

class SystemVideoEffectsMonitorTest : public ::testing::Test {
  protected:
    void startMonitor() {
        env.run(monitor->start([this](Status status) { reports.push_back(status); }));
    }
    void tick() { env.advance(SystemVideoEffectsMonitor::kPollInterval); }
    std::string failureDescription(rt::Task<void> task) {
        try {
            env.run(std::move(task));
        } catch (const SystemVideoEffectsMonitor::Error& error) {
            return error.description();
        }
        return "no error";
    }

    testsupport::PlatformSandbox sandbox;  // the settings key lives in a platform root of the test's own
    rt::TaskEnvironment env;
    CaptureDeviceEffects effects;
    std::shared_ptr<SystemVideoEffectsMonitor> monitor = SystemVideoEffectsMonitor::create(effects);
    std::vector<Status> reports;
};

TEST_F(SystemVideoEffectsMonitorTest, AChangedFlagIsReportedOnceAndReachesTheStatusOnTheMainThread) {
    startMonitor();
    tick();
    EXPECT_TRUE(reports.empty());  // every effect off, as the last status seen
    effects.setEnabled(Effect::centerStage, true);
    tick();
    tick();
    EXPECT_EQ(reports, std::vector{centerStageOnly()});
    EXPECT_EQ(monitor->status(), centerStageOnly());
    monitor->setStatus(Status{});  // the owner may write it; the monitor only writes on a change
    tick();
    EXPECT_EQ(monitor->status(), Status{});
}

TEST_F(SystemVideoEffectsMonitorTest, AFlagSwitchedOnAndOffBetweenTwoTicksIsNotReported) {
    startMonitor();
    effects.setEnabled(Effect::studioLight, true);
    env.advance(SystemVideoEffectsMonitor::kPollInterval / 2);
    effects.setEnabled(Effect::studioLight, false);
    tick();
    EXPECT_TRUE(reports.empty());
}

TEST_F(SystemVideoEffectsMonitorTest, AnEffectOnAtStartIsReportedAtTheFirstTick) {
    effects.setEnabled(Effect::studioLight, true);
    startMonitor();
    env.runUntilIdle();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].isStudioLightEnabled);
}

TEST_F(SystemVideoEffectsMonitorTest, TheSystemVersionDecidesWhichFlagsExist) {
    for (Effect effect : {Effect::portrait, Effect::centerStage, Effect::studioLight,
                          Effect::backgroundReplacement, Effect::reactionEffectGestures}) {
        effects.setEnabled(effect, true);
    }
    const std::pair<int, Status> cases[] = {
        {13, Status{true, true, true, false, false}},
        {14, Status{true, true, true, false, true}},
        {15, Status{true, true, true, true, true}},
    };
    for (const auto& [major, expected] : cases) {
        effects.setOperatingSystemVersion(OperatingSystemVersion{major, 0, 0});
        EXPECT_EQ(SystemVideoEffectsMonitor::videoEffectsStatus(effects), expected) << major;
    }
}

TEST_F(SystemVideoEffectsMonitorTest, APersonSetsTheFlagsAndVersionThroughSettings) {
    auto settings = platform::UserDefaults::suite(platform::videoeffects::kSettingsSuite);
    ASSERT_TRUE(settings);
    using platform::PlistValue;
    settings->set(platform::videoeffects::kEnabledEffectsKey,
                  PlistValue(PlistValue::Array{PlistValue("centerStage"), PlistValue("backgroundReplacement"),
                                               PlistValue("noSuchEffect")}));
    settings->set(platform::videoeffects::kOperatingSystemVersionKey, PlistValue("14.6.1"));
    EXPECT_EQ(effects.operatingSystemVersion(), (OperatingSystemVersion{14, 6, 1}));
    EXPECT_EQ(SystemVideoEffectsMonitor::videoEffectsStatus(effects), centerStageOnly());

    effects.setOperatingSystemVersion(OperatingSystemVersion{15, 0, 0});  // a test's value wins
    effects.setEnabled(Effect::centerStage, false);
    Status expected;
    expected.isBackgroundReplacementEnabled = true;
    EXPECT_EQ(SystemVideoEffectsMonitor::videoEffectsStatus(effects), expected);

    settings->set(platform::videoeffects::kOperatingSystemVersionKey, PlistValue("fifteen"));
    effects.clearOverrides();
    EXPECT_EQ(effects.operatingSystemVersion(), OperatingSystemVersion{});  // unreadable: the default
}

TEST(OperatingSystemVersionTest, ParsesOnlyDottedSmallNumbers) {
    using platform::videoeffects::parseOperatingSystemVersion;
    EXPECT_EQ(parseOperatingSystemVersion("13"), (OperatingSystemVersion{13, 0, 0}));
    EXPECT_EQ(parseOperatingSystemVersion("14.2"), (OperatingSystemVersion{14, 2, 0}));
    EXPECT_EQ(parseOperatingSystemVersion("15.1.3"), (OperatingSystemVersion{15, 1, 3}));
    for (const char* bad : {"", ".", "14.", ".14", "14..1", "1.2.3.4", "14a", "-1", "123456", "14 "}) {
        EXPECT_FALSE(parseOperatingSystemVersion(bad)) << bad;
    }
}

TEST_F(SystemVideoEffectsMonitorTest, StartWhileRunningAndStopWhileStoppedAreRefused) {
    EXPECT_EQ(failureDescription(monitor->stop()),
              "Error Domain=Error Code=1 \"The monitor is not running.\" UserInfo=[\"NSDebugDescription\": "
              "\"The monitor is not running.\"]");
    startMonitor();
    EXPECT_NE(failureDescription(monitor->start(nullptr)).find("Code=0 \"The monitor is already running.\""),
              std::string::npos);
    effects.setEnabled(Effect::portrait, true);
    tick();
    EXPECT_EQ(reports.size(), 1u);  // the first start's timer still serves, once
}

TEST_F(SystemVideoEffectsMonitorTest, TicksAfterStopChangeNothingAndARestartComparesWithTheLastStatus) {
    effects.setEnabled(Effect::centerStage, true);
    startMonitor();
    env.runUntilIdle();
    env.run(monitor->stop());
    effects.setEnabled(Effect::portrait, true);
    tick();
    EXPECT_EQ(reports, std::vector{centerStageOnly()});
    EXPECT_EQ(env.clock().pendingTimerCount(), 0u);

    effects.setEnabled(Effect::portrait, false);
    startMonitor();  // same flags as before the stop: nothing to report
    tick();
    EXPECT_EQ(reports, std::vector{centerStageOnly()});
}

TEST_F(SystemVideoEffectsMonitorTest, DestroyingARunningMonitorStopsIt) {
    startMonitor();
    std::weak_ptr<SystemVideoEffectsMonitor> weak = monitor;
    monitor.reset();
    EXPECT_TRUE(weak.expired());
    effects.setEnabled(Effect::portrait, true);
    tick();
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(env.clock().pendingTimerCount(), 0u);
    EXPECT_TRUE(env.diagnostics().empty());
}

}  // namespace
