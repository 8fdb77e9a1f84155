// The display link on its own thread: what stop and a second start promise, and the rate of a real X
// server's mode (Xvfb of the test's own, its mode set through XRandR).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Common/Monitors/DisplayLink.h"
#include "Common/tests/XvfbServer.h"
#include "Platform/display/DisplayRefresh.h"

// Xlib's macros (None, Bool, Status ...) last, after every header that could trip over them.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

constexpr const char* kNoDisplay = "unix:/nonexistent/display:0";

// Waits, bounded, for `done` (the link's thread makes it true).
template <typename Predicate>
bool waitFor(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(DisplayLinkTest, StopWithoutAStartDoesNothing) {
    DisplayLink link(kNoDisplay);
    link.stop();
    EXPECT_FALSE(link.isRunning());
    EXPECT_EQ(link.refreshRate(), 0.0);
}

TEST(DisplayLinkTest, WithoutADisplayItTicksAtSixtyHertzUntilStopped) {
    DisplayLink link(kNoDisplay);
    std::atomic<int> ticks{0};
    link.start([&] { ++ticks; });
    EXPECT_EQ(link.refreshRate(), platform::display::kDefaultRefreshRate);
    ASSERT_TRUE(waitFor([&] { return ticks >= 3; }));
    link.stop();
    EXPECT_FALSE(link.isRunning());
    const int afterStop = ticks;
    link.start([] {});  // a later start installs its own callback
    DisplayLink other(kNoDisplay);
    std::atomic<int> otherTicks{0};
    other.start([&] { ++otherTicks; });
    ASSERT_TRUE(waitFor([&] { return otherTicks >= 3; }));
    EXPECT_EQ(ticks, afterStop);
}

TEST(DisplayLinkTest, StopWaitsForARunningCallback) {
    DisplayLink link(kNoDisplay);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    link.start([&] {
        inside = true;
        if (++calls == 1) {
            entered.set_value();
            released.wait();
        }
        inside = false;
    });
    entered.get_future().wait();
    auto stopped = std::async(std::launch::async, [&] {
        link.stop();
        return inside.load();  // what the callback was doing when stop returned
    });
    // Released only once stop() has begun: on a busy machine the stopping thread may start late, and a
    // callback released before it would rightly be called again on the next frame.
    ASSERT_TRUE(waitFor([&] { return !link.isRunning(); }));
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release.set_value();
    EXPECT_FALSE(stopped.get());
    EXPECT_EQ(calls, 1);
}

TEST(DisplayLinkTest, ASecondStartStopsThePreviousLinkFirst) {
    DisplayLink link(kNoDisplay);
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    link.start([&] { ++first; });
    ASSERT_TRUE(waitFor([&] { return first >= 2; }));
    link.start([&] { ++second; });
    const int firstAtRestart = first;
    ASSERT_TRUE(waitFor([&] { return second >= 3; }));
    EXPECT_EQ(first, firstAtRestart);
}

TEST(DisplayLinkTest, DestroyingARunningLinkEndsItsCallbacks) {
    auto ticks = std::make_shared<std::atomic<int>>(0);
    auto link = std::make_unique<DisplayLink>(kNoDisplay);
    link->start([ticks] { ++*ticks; });
    ASSERT_TRUE(waitFor([&] { return *ticks >= 2; }));
    link.reset();
    const int atDestruction = *ticks;
    DisplayLink other(kNoDisplay);
    std::atomic<int> otherTicks{0};
    other.start([&] { ++otherTicks; });
    ASSERT_TRUE(waitFor([&] { return otherTicks >= 3; }));
    EXPECT_EQ(*ticks, atDestruction);
}

TEST(DisplayLinkTest, TheCallbackMayRestartStopOrDestroyItsOwnLink) {
    // Restarted from its own callback: the new callback takes over.
    DisplayLink link(kNoDisplay);
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    link.start([&] {
        if (++first == 2) link.start([&] { ++second; });
    });
    ASSERT_TRUE(waitFor([&] { return second >= 3; }));
    EXPECT_EQ(first, 2);

    // Stopped and started again from its own callback: it goes on ticking.
    std::atomic<int> again{0};
    link.start([&] {
        if (++again == 2) {
            link.stop();
            link.start([&] { ++again; });
        }
    });
    ASSERT_TRUE(waitFor([&] { return again >= 5; }));
    link.stop();

    // Destroyed from its own callback: no call after it.
    auto owned = std::make_unique<DisplayLink>(kNoDisplay);
    std::atomic<int> calls{0};
    std::atomic<bool> destroyed{false};
    owned->start([&] {
        ++calls;
        owned.reset();
        destroyed = true;
    });
    ASSERT_TRUE(waitFor([&] { return destroyed.load(); }));
    DisplayLink other(kNoDisplay);  // a few frames' time
    std::atomic<int> otherTicks{0};
    other.start([&] { ++otherTicks; });
    ASSERT_TRUE(waitFor([&] { return otherTicks >= 3; }));
    EXPECT_EQ(calls, 1);
}

TEST(DisplayLinkTest, ARestartFromTheCallbackNeverOverlapsAndStopFromOutsideWaitsForEveryCall) {
    DisplayLink link(kNoDisplay);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> calls{0};
    std::atomic<bool> stopReturned{false};
    std::atomic<int> callsAfterStop{0};
    const auto enter = [&] {
        if (++inside > 1) ++overlaps;
        ++calls;
        if (stopReturned) ++callsAfterStop;
    };
    std::promise<void> restarted;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    link.start([&] {
        enter();
        if (calls == 1) {
            // Restarts its link, then goes on running on the old link's thread while the new one ticks.
            link.start([&] {
                enter();
                --inside;
            });
            restarted.set_value();
            released.wait();
        }
        --inside;
    });
    restarted.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // three frames of the new link
    auto stopped = std::async(std::launch::async, [&] {
        link.stop();
        stopReturned = true;
        return inside.load();  // a call still running when stop returned
    });
    ASSERT_TRUE(waitFor([&] { return !link.isRunning(); }));
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
        << "stop() returned while the replaced link's call still ran";
    release.set_value();
    EXPECT_EQ(stopped.get(), 0);
    DisplayLink other(kNoDisplay);  // a few frames' time
    std::atomic<int> otherTicks{0};
    other.start([&] { ++otherTicks; });
    ASSERT_TRUE(waitFor([&] { return otherTicks >= 3; }));
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(callsAfterStop, 0);
}

// Gives the X server's only output a mode of `hertz` (640x480, its own timing) and shows it.
bool setMode(const std::string& displayName, double hertz) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (!display) return false;
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    bool done = false;
    if (resources && resources->noutput > 0 && resources->ncrtc > 0) {
        XRRModeInfo mode;
        std::memset(&mode, 0, sizeof mode);
        char name[] = "vur-test-mode";
        mode.name = name;
        mode.nameLength = sizeof name - 1;
        mode.width = 640;
        mode.height = 480;
        mode.hTotal = 800;
        mode.vTotal = 525;
        mode.hSyncStart = 656;
        mode.hSyncEnd = 752;
        mode.vSyncStart = 490;
        mode.vSyncEnd = 492;
        mode.dotClock = static_cast<unsigned long>(hertz * 800 * 525);
        const RRMode id = XRRCreateMode(display, root, &mode);
        RROutput output = resources->outputs[0];
        XRRAddOutputMode(display, output, id);
        done = XRRSetCrtcConfig(display, resources, resources->crtcs[0], CurrentTime, 0, 0, id, RR_Rotate_0,
                                &output, 1) == 0;
    }
    if (resources) XRRFreeScreenResources(resources);
    XCloseDisplay(display);
    return done;
}

class DisplayLinkX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server.available()) GTEST_SKIP() << "no X server for this test: " << server.failure();
    }
    testsupport::XvfbServer server;
};

TEST_F(DisplayLinkX11Test, AModeWithoutTimingFallsBackToSixtyHertz) {
    // Xvfb's own mode carries a clock of zero.
    EXPECT_FALSE(platform::display::currentModeRefreshRate(server.display()));
    DisplayLink link(server.display());
    link.start([] {});
    EXPECT_EQ(link.refreshRate(), 60.0);
}

TEST_F(DisplayLinkX11Test, TicksAtTheModesRateWithinOnePercent) {
    constexpr double kHertz = 50.0;
    ASSERT_TRUE(setMode(server.display(), kHertz));
    ASSERT_NEAR(*platform::display::currentModeRefreshRate(server.display()), kHertz, 1e-6);

    // About two seconds of frames. The rate is read from the median time between two frames, so a frame the
    // loaded machine delivered late (or that the link dropped for it) does not enter it.
    constexpr std::size_t kFrames = 101;
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> stamps;
    DisplayLink link(server.display());
    link.start([&] {
        std::lock_guard lock(mutex);
        if (stamps.size() < kFrames) stamps.push_back(std::chrono::steady_clock::now());
    });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mutex);
        return stamps.size() == kFrames;
    }));
    link.stop();
    std::vector<double> intervals;
    for (std::size_t i = 1; i < stamps.size(); ++i)
        intervals.push_back(std::chrono::duration<double>(stamps[i] - stamps[i - 1]).count());
    std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
    const double measured = 1.0 / intervals[intervals.size() / 2];
    const double seconds = std::chrono::duration<double>(stamps.back() - stamps.front()).count();
    EXPECT_NEAR(measured, kHertz, kHertz * 0.01) << "frames over " << seconds << " s";
    EXPECT_GE(seconds, 1.9);  // the link never runs ahead of the mode
}

}  // namespace
