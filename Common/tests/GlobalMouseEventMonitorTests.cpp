// The mouse-event monitors: local events through this application's dispatch, global events handed in by
// the test, and the real road: the pointer moved with xdotool on an Xvfb of the test's own reaches the global
// monitor through XInput2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/Monitors/GlobalMouseEventMonitor.h"
#include "Common/tests/XvfbServer.h"
#include "Platform/runtime/TaskEnvironment.h"

namespace {

using platform::events::Event;
using platform::events::eventMask;
using platform::events::EventMonitors;
using platform::events::EventType;

constexpr const char* kNoDisplay = "unix:/nonexistent/display:0";

Event event(EventType type, double x = 10, double y = 20) {
    Event made;
    made.type = type;
    made.x = x;
    made.y = y;
    return made;
}

class GlobalMouseEventMonitorTest : public ::testing::Test {
  protected:
    rt::TaskEnvironment env;
    EventMonitors monitors{kNoDisplay, &env.main()};
    std::vector<Event> seen;
    GlobalMouseEventMonitor::Handler record() {
        return [this](const Event& e) { seen.push_back(e); };
    }
};

TEST_F(GlobalMouseEventMonitorTest, LocalEventsAreSeenAndStillReachTheirDestination) {
    GlobalMouseEventMonitor monitor(eventMask(EventType::leftMouseDown), record(), monitors);
    const Event down = event(EventType::leftMouseDown);
    EXPECT_EQ(monitors.dispatchLocal(down), down);
    EXPECT_EQ(monitors.dispatchLocal(event(EventType::mouseMoved)), event(EventType::mouseMoved));
    EXPECT_EQ(seen, std::vector{down});  // outside the mask: not seen, still delivered
}

TEST_F(GlobalMouseEventMonitorTest, GlobalEventsAreCalledOnTheMainThread) {
    GlobalMouseEventMonitor monitor(platform::events::kMouseEventMask, record(), monitors);
    ASSERT_TRUE(monitor.globalToken());
    monitors.postGlobal(event(EventType::rightMouseUp));
    monitors.postGlobal(event(EventType::keyDown));  // not a mouse event
    EXPECT_TRUE(seen.empty());                       // delivered through the main executor
    env.runUntilIdle();
    EXPECT_EQ(seen, std::vector{event(EventType::rightMouseUp)});
}

TEST_F(GlobalMouseEventMonitorTest, TwoMasksWatchDifferentTypes) {
    GlobalMouseEventMonitor monitor(eventMask(EventType::leftMouseDown), eventMask(EventType::mouseMoved),
                                    record(), monitors);
    monitors.dispatchLocal(event(EventType::mouseMoved));
    monitors.dispatchLocal(event(EventType::leftMouseDown));
    monitors.postGlobal(event(EventType::leftMouseDown));
    monitors.postGlobal(event(EventType::mouseMoved));
    env.runUntilIdle();
    EXPECT_EQ(seen, (std::vector{event(EventType::leftMouseDown), event(EventType::mouseMoved)}));
}

TEST_F(GlobalMouseEventMonitorTest, DestroyingTheMonitorEndsBothEvenForQueuedEvents) {
    auto monitor =
        std::make_unique<GlobalMouseEventMonitor>(platform::events::kAnyEventMask, record(), monitors);
    monitors.postGlobal(event(EventType::mouseMoved));  // queued for the main thread
    monitor.reset();
    monitors.dispatchLocal(event(EventType::leftMouseDown));
    monitors.postGlobal(event(EventType::mouseMoved));
    env.runUntilIdle();
    EXPECT_TRUE(seen.empty());
}

TEST_F(GlobalMouseEventMonitorTest, OtherLocalMonitorsMaySwallowButThisOneNeverDoes) {
    GlobalMouseEventMonitor monitor(platform::events::kAnyEventMask, record(), monitors);
    const auto swallow = monitors.addLocalMonitor(platform::events::kAnyEventMask,
                                                  [](const Event&) { return std::optional<Event>(); });
    EXPECT_EQ(monitors.dispatchLocal(event(EventType::scrollWheel)), std::nullopt);
    EXPECT_EQ(seen.size(), 1u);  // ours ran first, passing it on
    monitors.removeMonitor(swallow);
}

TEST(GlobalMouseEventMonitorX11Test, APointerMovedWithXdotoolReachesTheGlobalMonitor) {
    testsupport::XvfbServer server;
    if (!server.available()) GTEST_SKIP() << "no X server for this test: " << server.failure();
    if (testsupport::runProgram({"env", "DISPLAY=" + server.display(), "xdotool", "version"}) != 0) {
        GTEST_SKIP() << "xdotool is not installed (scripts/setup installs it)";
    }
    rt::TaskEnvironment env;
    std::vector<Event> seen;
    {
        EventMonitors monitors(server.display(), &env.main());
        GlobalMouseEventMonitor monitor(
            platform::events::kMouseEventMask, [&](const Event& e) { seen.push_back(e); }, monitors);
        ASSERT_EQ(monitors.globalSourceFailure(), "");
        ASSERT_EQ(testsupport::runProgram(
                      {"env", "DISPLAY=" + server.display(), "xdotool", "mousemove", "123", "45"}),
                  0);
        ASSERT_TRUE(env.runUntil([&] {
            return !seen.empty() && seen.back().x == 123 && seen.back().y == 45;
        })) << seen.size()
            << " events, the last at "
            << (seen.empty() ? std::string("-")
                             : std::to_string(seen.back().x) + "," + std::to_string(seen.back().y));
        EXPECT_EQ(seen.back().type, EventType::mouseMoved);
        ASSERT_EQ(testsupport::runProgram({"env", "DISPLAY=" + server.display(), "xdotool", "click", "1"}),
                  0);
        ASSERT_TRUE(env.runUntil([&] { return seen.back().type == EventType::leftMouseUp; }));
        EXPECT_EQ(seen[seen.size() - 2].type, EventType::leftMouseDown);
    }  // the reader ends before the server does
}

}  // namespace
