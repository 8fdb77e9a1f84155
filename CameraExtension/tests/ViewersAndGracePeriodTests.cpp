// Viewers, producer and the disconnect grace period, driven from the host face in virtual time.
#include <limits>

#include "CameraExtension/tests/CameraFixture.h"

using CameraExtensionCommon::Property;

using namespace std::chrono_literals;

namespace {

// Each test begins with a started camera and an emptied log, so its line checks see what the test
// itself caused.
class ViewersTest : public CameraFixture {
  protected:
    ViewersTest() {
        start();
        inBandLines();  // the start-up lines
    }
    // Writes through the host's property call. A status of 0 means that the write was accepted,
    // not that the value was taken as given: NaN also gives 0.
    OSStatus setGracePeriod(double seconds) {
        return CMIOObject::setNumberProperty(sourceID(), seconds,
                                             Property::disconnectGracePeriod.selectorName());
    }
};

}  // namespace

TEST_F(ViewersTest, ViewersAreCountedByProcessIdAndTheFirstStartsTheOnlyTimer) {
    // The frame timer is made on demand, so a camera without viewers has none.
    EXPECT_EQ(device().timersMade(), 0u);
    auto first = viewer(501);
    auto second = viewer(733);
    EXPECT_EQ(CMIOObject::streamingClientPIDs(sourceID()), (std::set<std::int32_t>{501, 733}));
    // The fields are, in order: number of viewers, producer present, timer running, teardown
    // pending, grace period in seconds.
    EXPECT_EQ(device().state(), (DeviceSource::State{2, false, true, false, 0}));
    EXPECT_EQ(device().timersMade(), 1u);
    const auto lines = inBandLines();
    EXPECT_TRUE(contains(lines, "First consumer connected. Grace period: 0.0s."));
    EXPECT_TRUE(contains(lines, "State: consumers=1, producer=0, stream=active"));
    EXPECT_TRUE(contains(lines, "State: consumers=2, producer=0, stream=active"));

    // Dropping the backend disconnects the viewer. The device's reaction may still be queued, so
    // the environment is run until idle before the state is read.
    first.backend.reset();
    env.runUntilIdle();
    EXPECT_EQ(CMIOObject::streamingClientPIDs(sourceID()), (std::set<std::int32_t>{733}));
    EXPECT_TRUE(device().state().timerRunning);
    second.backend.reset();
    env.runUntilIdle();
    // Without a grace period the last viewer's leaving stops the timer at once.
    EXPECT_EQ(device().state(), (DeviceSource::State{0, false, false, false, 0}));
    EXPECT_TRUE(contains(inBandLines(), "State: consumers=0, producer=0, stream=inactive"));
    const auto ticks = device().tickCount();
    env.advance(10s);
    EXPECT_EQ(device().tickCount(), ticks);  // no timer, no wake-ups
}

TEST_F(ViewersTest, AViewerBackWithinTheGracePeriodKeepsTheSameTimer) {
    // The period has to be in effect before the viewer leaves, because the teardown is scheduled
    // at that moment.
    ASSERT_EQ(setGracePeriod(5), 0);
    auto first = viewer(501);
    first.backend.reset();
    env.runUntilIdle();
    EXPECT_EQ(device().state(), (DeviceSource::State{0, false, true, true, 5}));
    EXPECT_TRUE(contains(inBandLines(), "Last consumer disconnected — teardown deferred by 5.0s."));
    env.advance(1200ms);
    const auto ticksDuringGrace = device().tickCount();
    // At 30 frames a second, 1.2 s make 36 ticks.
    EXPECT_GE(ticksDuringGrace, 36u);  // frames go on while nobody watches
    auto again = viewer(502);
    const auto lines = inBandLines();
    EXPECT_TRUE(
        contains(lines, "Consumer reconnected 1200ms after last disconnect (within 5.0s grace period)."));
    EXPECT_TRUE(contains(lines, "Cancelled pending teardown — consumer reconnected within grace period."));
    // A return within the period continues the old session: the reconnection line takes the place
    // of the first-consumer line, and the timer count stays at 1.
    EXPECT_EQ(count(lines, "First consumer connected. Grace period: 5.0s."), 0);
    EXPECT_EQ(device().timersMade(), 1u);
    EXPECT_EQ(device().state(), (DeviceSource::State{1, false, true, false, 5}));
    // Goes well past the 5 s mark at which the teardown would have fired.
    env.advance(10s);  // the cancelled teardown never runs
    EXPECT_TRUE(device().state().timerRunning);
}

TEST_F(ViewersTest, TheGracePeriodExpiresAndALateViewerStartsAfresh) {
    ASSERT_EQ(setGracePeriod(5), 0);
    auto first = viewer(501);
    first.backend.reset();
    env.runUntilIdle();
    // The shorter period applies from the next departure on. The pending teardown still fires at 5
    // s, reached below as 4999 + 1 ms, although the state already shows the period of 1 s.
    ASSERT_EQ(setGracePeriod(1), 0);  // a teardown already scheduled keeps its time
    env.advance(4999ms);
    EXPECT_TRUE(device().state().timerRunning);
    env.advance(1ms);
    EXPECT_EQ(device().state(), (DeviceSource::State{0, false, false, false, 1}));
    EXPECT_TRUE(contains(inBandLines(), "Grace period expired — stream stopped."));
    const auto ticks = device().tickCount();
    env.advance(2s);
    EXPECT_EQ(device().tickCount(), ticks);

    auto late = viewer(503);  // 7 s after the last one left: no reconnection line
    const auto lines = inBandLines();
    EXPECT_TRUE(contains(lines, "First consumer connected. Grace period: 1.0s."));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("Consumer reconnected"); }),
              0);
    // The teardown ended the first timer, so the late viewer needed a second one.
    EXPECT_EQ(device().timersMade(), 2u);
}

TEST_F(ViewersTest, TheHostWritesAndReadsTheGracePeriod) {
    const auto dgrp = Property::disconnectGracePeriod.selectorName();
    auto read = [&] {
        const auto address = CMIOObjectPropertyAddress{dgrp, kCMIOObjectPropertyScopeGlobal, 0};
        CFTypeRef value = nullptr;
        std::uint32_t used = 0;
        CMIOObjectGetPropertyData(sourceID(), &address, 0, nullptr, sizeof value, &used, &value);
        const double seconds = CFCastToNumber(value)->doubleValue();
        // The object belongs to the caller, so it is released after the number has been copied
        // out.
        CFRelease(value);
        return seconds;
    };
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(setGracePeriod(0.25), 0);
    EXPECT_EQ(read(), 0.25);
    EXPECT_EQ(setGracePeriod(-3), 0);
    EXPECT_EQ(read(), 0);  // the value in effect
    // A number that is not finite reaches the device, which keeps its period and says why.
    EXPECT_EQ(setGracePeriod(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(setGracePeriod(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(read(), 0);
    const auto lines = inBandLines();
    EXPECT_TRUE(contains(lines, "Disconnect grace period set to 0.25s."));
    // The log names the period in effect and not the one asked for: -3 appears as 0.0s.
    EXPECT_TRUE(contains(lines, "Disconnect grace period set to 0.0s."));
    EXPECT_TRUE(
        contains(lines, "Rejected non-finite disconnect grace period: nan. Keeping current value 0.0s."))
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(
        contains(lines, "Rejected non-finite disconnect grace period: inf. Keeping current value 0.0s."));
    // NaN and infinity pass the stream as valid numbers and are turned down by the device alone. A
    // parse line here would mean that the stream had refused them first.
    for (const auto& line : lines) EXPECT_EQ(line.find("Failed to parse"), std::string::npos) << line;

    // The device applies its own limits to what reaches it directly.
    using Seconds = DeviceSource::Seconds;
    // The return value is the period in effect, so the rejected infinity below gives back the 2 s
    // set here.
    EXPECT_EQ(device().setDisconnectGracePeriod(std::chrono::seconds(2)), std::chrono::seconds(2));
    EXPECT_EQ(device().setDisconnectGracePeriod(Seconds(std::numeric_limits<double>::infinity())),
              std::chrono::seconds(2));
    EXPECT_TRUE(contains(inBandLines(),
                         "Rejected non-finite disconnect grace period: inf. Keeping current value 2.0s."));
}

TEST_F(ViewersTest, AGracePeriodTooLongForTheClockNeverEnds) {
    // A period of 1e300 s does not fit a 64-bit count of clock ticks, so it has to be treated as
    // endless instead of being converted to a point in time.
    ASSERT_EQ(setGracePeriod(1e300), 0);
    auto first = viewer(501);
    first.backend.reset();
    env.runUntilIdle();
    env.advance(10min);
    // Ten minutes later the teardown is still pending and the timer still runs.
    EXPECT_EQ(device().state(), (DeviceSource::State{0, false, true, true, 1e300}));
    auto again = viewer(502);
    const auto lines = inBandLines();
    EXPECT_TRUE(contains(lines, "Last consumer disconnected — teardown deferred by 1e+300s."));
    // 10 min are 600,000 ms: the gap is measured exactly even when the period has no end. The
    // return clears the pending teardown in the same way as with a short period.
    EXPECT_TRUE(contains(
        lines, "Consumer reconnected 600000ms after last disconnect (within 1e+300s grace period)."));
    EXPECT_EQ(device().state(), (DeviceSource::State{1, false, true, false, 1e300}));
}

TEST_F(ViewersTest, AStopWithoutAViewerIsIgnored) {
    // The counter has to stay at 0. If it went to -1, the next viewer would only bring it back to
    // 0 and would not count as the first one, which starts the timer.
    device().stopStreamingSource();
    EXPECT_EQ(inBandLines(),
              (std::vector<std::string>{"stopStreamingSource called with counter already at 0 — ignoring."}));
    EXPECT_EQ(device().state(), (DeviceSource::State{}));
}

TEST_F(ViewersTest, OnlyTheConnectedProducerStoppingClearsIt) {
    auto first = producer(900);
    auto second = producer(901);  // the newer producer replaces the first
    EXPECT_TRUE(device().state().producer);
    // Process 900 has already been replaced, so its stop changes no state and logs no
    // disconnection. That is why two connections stand against one disconnection below.
    ASSERT_EQ(first.backend->stopStream(deviceID(), sinkID()), 0);
    env.runUntilIdle();
    EXPECT_TRUE(device().state().producer);
    ASSERT_EQ(second.backend->stopStream(deviceID(), sinkID()), 0);
    env.runUntilIdle();
    EXPECT_FALSE(device().state().producer);
    const auto lines = inBandLines();
    EXPECT_EQ(count(lines, "Producer connected."), 2);
    EXPECT_EQ(count(lines, "Producer disconnected."), 1);
    // A producer alone does not make the stream active; that takes a viewer.
    EXPECT_TRUE(contains(lines, "State: consumers=0, producer=1, stream=inactive"));
    EXPECT_TRUE(contains(lines, "State: consumers=0, producer=0, stream=inactive"));
}
