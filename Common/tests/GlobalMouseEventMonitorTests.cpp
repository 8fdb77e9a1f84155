// The mouse-event monitors: local events through this application's dispatch, global events handed in by
// the test, and the real road: the pointer moved with xdotool on an Xvfb of the test's own reaches the global
// monitor through XInput2.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

TEST(EventMonitorsTest, WithoutAGivenExecutorEventsGoToTheRuntimeCurrentWhenTheyArrive) {
    std::vector<Event> seen;
    auto first = std::make_unique<rt::TaskEnvironment>();
    EventMonitors monitors(kNoDisplay);  // first used under one runtime
    monitors.addGlobalMonitor(platform::events::kAnyEventMask, [&](const Event& e) { seen.push_back(e); });
    {
        rt::TaskEnvironment second;  // current from here on
        monitors.postGlobal(event(EventType::leftMouseDown));
        second.runUntilIdle();
        EXPECT_EQ(seen, std::vector{event(EventType::leftMouseDown)});
    }
    first->runUntilIdle();
    EXPECT_EQ(seen.size(), 1u);
}

// The X11 reader on an Xvfb of the test's own, driven with xdotool.
class X11RawEventReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.available()) GTEST_SKIP() << "no X server for this test: " << server.failure();
        if (!xdotool({"version"})) GTEST_SKIP() << "xdotool is not installed (scripts/setup installs it)";
    }
    bool xdotool(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"env", "DISPLAY=" + server.display(), "xdotool"});
        return testsupport::runProgram(arguments) == 0;
    }
    // Waits, bounded, until `count` events were seen (the reader's thread adds them).
    bool waitFor(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (seen.size() >= count) return true;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    std::vector<Event> copy() {
        std::lock_guard lock(mutex);
        return seen;
    }

    testsupport::XvfbServer server;
    std::mutex mutex;
    std::vector<Event> seen;
};

TEST_F(X11RawEventReaderTest, EventsTellWhereThePointerWasWhenTheyHappened) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::string failure;
    auto reader = platform::events::X11RawEventReader::open(
        server.display(),
        [&](const Event& e) {
            bool first = false;
            {
                std::lock_guard lock(mutex);
                seen.push_back(e);
                first = seen.size() == 1;
            }
            if (first) released.wait();  // the reader stays behind while the pointer goes on
        },
        &failure);
    ASSERT_TRUE(reader) << failure;
    ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
    ASSERT_TRUE(waitFor(1));
    ASSERT_TRUE(xdotool({"mousemove", "10", "10", "click", "1", "mousemove_relative", "--", "20", "-5",
                         "mousemove", "200", "200"}));
    release.set_value();
    ASSERT_TRUE(waitFor(6));
    const auto at = [](EventType type, double x, double y) { return event(type, x, y); };
    EXPECT_EQ(copy(), (std::vector{at(EventType::mouseMoved, 5, 5), at(EventType::mouseMoved, 10, 10),
                                   at(EventType::leftMouseDown, 10, 10), at(EventType::leftMouseUp, 10, 10),
                                   at(EventType::mouseMoved, 30, 5), at(EventType::mouseMoved, 200, 200)}));
}

TEST_F(X11RawEventReaderTest, TheWheelScrollsEachWayAlsoSideways) {
    std::string failure;
    auto reader = platform::events::X11RawEventReader::open(
        server.display(),
        [&](const Event& e) {
            std::lock_guard lock(mutex);
            if (e.type == EventType::scrollWheel) seen.push_back(e);
        },
        &failure);
    ASSERT_TRUE(reader) << failure;
    ASSERT_TRUE(xdotool({"click", "4", "click", "5", "click", "6", "click", "7"}));
    ASSERT_TRUE(waitFor(4));
    std::vector<std::pair<double, double>> deltas;
    for (const Event& e : copy()) deltas.emplace_back(e.scrollingDeltaX, e.scrollingDeltaY);
    EXPECT_EQ(deltas, (std::vector<std::pair<double, double>>{{0, 1}, {0, -1}, {1, 0}, {-1, 0}}));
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
