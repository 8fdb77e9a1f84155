/*
 * Exercises the stream logger in both of its modes, in virtual time. Lines enter through
 * pushLogEntry, which stamps and queues them and may also copy the bare message to the platform
 * log. In pull mode popLogEntry hands them out one by one; in push mode a timer puts them in
 * batches into the log property of a camera's source stream, where a host-side listener splits
 * them into lines again. LogWatch sets up that camera, host and listener, while the fixture
 * captures the platform copies.
 */
#include "CameraExtension/StreamLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "CameraExtensionCommon/Property.h"
#include "CameraExtensionHost/CMIOObjectAccess.h"
#include "CameraExtensionHost/StreamingClientsListener.h"
#include "Platform/cmio/HostFace.h"
#include "Platform/cmio/testing/FakeCamera.h"
#include "Platform/runtime/TaskEnvironment.h"

using CameraExtensionCommon::Property;

using namespace std::chrono_literals;

namespace {

class SilentThrottle final : public StringThrottleProtocol {
  public:
    // nullopt means that there is nothing to forward to the platform log.
    std::optional<std::string> add(std::string) override { return std::nullopt; }
};

class StreamLoggerTest : public ::testing::Test {
  protected:
    // Line stamps are in local time, so the zone is pinned to UTC to give fixed texts; tzset makes
    // the C library take up the changed variable.
    StreamLoggerTest() {
        setenv("TZ", "UTC", 1);
        tzset();
        // The new sink captures `this`, so the destructor must put the former one back before the
        // fixture's members are gone.
        previousSink_ =
            platform::setOSLogSink([this](const platform::OSLogger&, platform::OSLogType,
                                          const std::string& message) { platformLines.push_back(message); });
    }
    ~StreamLoggerTest() override { platform::setOSLogSink(std::move(previousSink_)); }

    std::shared_ptr<StreamLogger> makeLogger(std::shared_ptr<StringThrottleProtocol> throttle = nullptr) {
        return StreamLogger::make(std::nullopt, std::move(throttle),
                                  platform::OSLogger("vistrel.camera.extension", "test"));
    }

    rt::TaskEnvironment env;
    std::vector<std::string> platformLines;

  private:
    platform::OSLogSink previousSink_;
};

// Adds the log property to the fake's source stream, since push mode delivers its batches through
// it.
FakeCamera::Options logCameraOptions() {
    FakeCamera::Options options;
    options.sourceProperties = {Property::log.property()};
    return options;
}

// A camera whose source stream carries the log, and a host listening to it: the lines that arrive, with
// when (since the watch began), without the blank and the time stamp.
struct LogWatch {
    // Built in order of dependence: the property gets an empty value, the camera is published, the
    // host connects, and the listener attaches last to the stream's id. `start` is the zero of the
    // recorded times.
    explicit LogWatch(rt::TaskEnvironment& environment) : env(environment), camera(logCameraOptions()) {
        camera.sourceStreamSource->setValue(Property::log.property(), "");
        camera.publishOn(system);
        host.emplace(system->connectHost(200));
        start = env.now();
        listener.emplace(camera.sourceStreamID(), [this](const std::string& line) {
            // The leading blank and the 23 characters of the time stamp are dropped; the blank
            // before the message stays, as in ` before start`.
            received.emplace_back(env.now() - start, line.substr(24));
        });
    }
    rt::TaskEnvironment& env;
    std::shared_ptr<InProcessCMIO> system = InProcessCMIO::make();
    FakeCamera camera;
    std::optional<ScopedCMIOHostBackend> host;
    rt::Instant start;
    std::vector<std::pair<rt::Duration, std::string>> received;
    // Declared last and so destroyed first: the listener goes while the host, the system and the
    // camera still exist.
    std::optional<LogListener> listener;
};

}  // namespace

TEST_F(StreamLoggerTest, LinesCarryPrefixAndLocalTimeAndThePlatformGetsTheBareMessage) {
    // The virtual clock begins at this moment, so after 1234 ms the stamps below end in
    // 00:00:01.234.
    EXPECT_EQ(streamLogTimestamp(env.clock().wallNow()), "2026-01-01 00:00:00.000");
    env.advance(1234ms);
    auto logger = makeLogger();
    logger->start(StreamLogger::Pull{});
    logger->pushLogEntry("Device Vistrel created.");
    EXPECT_EQ(logger->popLogEntry(), " 2026-01-01 00:00:01.234 Device Vistrel created.");
    EXPECT_EQ(platformLines, (std::vector<std::string>{"Device Vistrel created."}));

    auto prefixed = StreamLogger::make("[cam]", nullptr, std::nullopt);
    prefixed->start(StreamLogger::Pull{});
    prefixed->pushLogEntry("x");
    EXPECT_EQ(prefixed->popLogEntry(), "[cam] 2026-01-01 00:00:01.234 x");
    EXPECT_EQ(platformLines.size(), 1u);  // no platform logger: no copy

    // inBandOnly keeps a line out of the platform log even though this logger has one, so the
    // count stays at 1.
    logger->pushLogEntry("in band", LogBehavior::inBandOnly);
    EXPECT_EQ(platformLines.size(), 1u);
}

// The throttle decides on the platform copy alone. This one lets nothing through, yet the line can
// still be popped.
TEST_F(StreamLoggerTest, AHeldBackPlatformCopyStillEntersTheQueue) {
    auto logger = makeLogger(std::make_shared<SilentThrottle>());
    logger->start(StreamLogger::Pull{});
    logger->pushLogEntry("kept");
    EXPECT_TRUE(platformLines.empty());
    EXPECT_NE(logger->popLogEntry().find("kept"), std::string::npos);
}

TEST_F(StreamLoggerTest, StartsOnce) {
    auto logger = makeLogger();
    logger->start(StreamLogger::Pull{});
    try {
        // The refused second start must leave the running pull mode as it was, which isPulled
        // confirms after the catch.
        logger->start(StreamLogger::Pull{});
        ADD_FAILURE();
    } catch (const StreamLogger::Error& error) {
        EXPECT_EQ(error.errorMessage(), "Logger can't be started because it is already running.");
        EXPECT_EQ(error.errorDomain(), "CameraExtension.StreamLogger");
    }
    EXPECT_TRUE(logger->isPulled());
}

TEST_F(StreamLoggerTest, PullModeHandsOutTheFirstTwoHundredLinesInOrder) {
    auto logger = makeLogger();
    // A logger that has not been started answers a pop with the same refusal as one in push mode.
    EXPECT_EQ(logger->popLogEntry(), "<Pull collection mode not supported by configuration.>");
    logger->start(StreamLogger::Pull{});
    for (int i = 1; i <= 201; ++i) logger->pushLogEntry("line " + std::to_string(i));
    for (int i = 1; i <= 200; ++i) {
        const auto line = logger->popLogEntry();
        ASSERT_TRUE(line.ends_with(" line " + std::to_string(i))) << line;
    }
    EXPECT_EQ(logger->popLogEntry(), "");
}

TEST_F(StreamLoggerTest, PushModeAnnouncesBatchesThatTheHostReadsAsLines) {
    LogWatch watch(env);
    auto& received = watch.received;
    auto& camera = watch.camera;

    auto logger = makeLogger();
    // A line logged before the start waits in the queue and goes out with the first push.
    logger->pushLogEntry("before start");
    logger->start(StreamLogger::Push{camera.sourceStream});
    EXPECT_EQ(logger->popLogEntry(), "<Pull collection mode not supported by configuration.>");
    env.advance(499ms);
    EXPECT_TRUE(received.empty());
    env.advance(1ms);
    EXPECT_EQ(received, (std::vector<std::pair<rt::Duration, std::string>>{{500ms, " before start"}}));

    received.clear();
    env.advance(50ms);
    // Logged at 550 ms, the three lines share the push at 700 ms. The empty message still arrives
    // as a line, because its time stamp keeps it from being empty on the way.
    for (const char* line : {"one", "", "three"}) logger->pushLogEntry(line);
    env.advance(150ms);
    EXPECT_EQ(received, (std::vector<std::pair<rt::Duration, std::string>>{
                            {700ms, " one"}, {700ms, " "}, {700ms, " three"}}));
    received.clear();
    env.advance(1s);  // empty ticks announce nothing
    EXPECT_TRUE(received.empty());
}

TEST_F(StreamLoggerTest, PushModeKeepsATimerOnlyWhileLinesWaitAndPushesThemAtTheUsualTimes) {
    LogWatch watch(env);
    auto& received = watch.received;
    const auto start = watch.start;
    auto logger = makeLogger();
    logger->start(StreamLogger::Push{watch.camera.sourceStream});

    // Lines logged at any time go out 500 ms after the start, or a whole number of 200 ms after that.
    struct Case {
        rt::Duration loggedAt;
        rt::Duration pushedAt;
    };
    // A line at 1234 ms goes out at 500 + 4 * 200 = 1300 ms, one at 5 s at 500 + 23 * 200 = 5100
    // ms. The line at 500 ms is logged after that moment's push has run, so it waits until 700 ms.
    const Case cases[] = {{100ms, 500ms}, {500ms, 700ms}, {1234ms, 1300ms}, {5s, 5100ms}};
    for (const auto& each : cases) {
        // Moves on from where the previous case left the clock, so no case may be logged before
        // the push of the one ahead of it.
        env.advance(each.loggedAt - (env.now() - start));
        // The first push time is armed from the start; after it an idle logger keeps no timer.
        const std::size_t armed = each.loggedAt < StreamLogger::firstPushDelay ? 1 : 0;
        EXPECT_EQ(env.clock().pendingTimerCount(), armed) << "an idle logger keeps no timer";
        logger->pushLogEntry("at " + std::to_string(each.loggedAt.count()));
        EXPECT_EQ(env.clock().pendingTimerCount(), 1u);
        env.advance(each.pushedAt - each.loggedAt);
        EXPECT_EQ(received, (std::vector<std::pair<rt::Duration, std::string>>{
                                {each.pushedAt, " at " + std::to_string(each.loggedAt.count())}}));
        received.clear();
    }
    env.advance(1s);
    EXPECT_EQ(env.clock().pendingTimerCount(), 0u);
}

TEST_F(StreamLoggerTest, LongMessagesAreShortenedAndBatchesBoundedSoNoLineIsLost) {
    auto system = InProcessCMIO::make();
    FakeCamera::Options options;
    options.sourceProperties = {Property::log.property()};
    FakeCamera camera(options);
    camera.sourceStreamSource->setValue(Property::log.property(), "");
    camera.publishOn(system);
    ScopedCMIOHostBackend host{system->connectHost(200)};
    std::vector<std::string> received;
    std::vector<std::size_t> batchSizes;
    const CMIOObjectPropertyAddress logg{Property::log.selectorName(), kCMIOObjectPropertyScopeGlobal, 0};
    const auto stream = camera.sourceStreamID();
    // A second, raw listener measures the whole batch text, whose size cannot be seen from the
    // single lines that LogListener delivers.
    const auto block = makeCMIOListenerBlock([&](std::uint32_t, const CMIOObjectPropertyAddress*) {
        batchSizes.push_back(CMIOObject::stringProperty(stream, logg.mSelector).value_or("").size());
    });
    ASSERT_EQ(CMIOObjectAddPropertyListenerBlock(stream, &logg, nullptr, block), 0);
    // Dropping 25 characters also removes the blank before the message, unlike the 24 in LogWatch.
    LogListener listener(camera.sourceStreamID(),
                         [&](const std::string& line) { received.push_back(line.substr(25)); });
    auto logger = makeLogger();
    logger->start(StreamLogger::Push{camera.sourceStream});

    const std::string huge(150 * 1024, 'x');
    logger->pushLogEntry("before");
    logger->pushLogEntry(huge);
    // Forty lines of about 3,026 bytes and the shortened one come to some 125,000 bytes, so with
    // at most 32,768 bytes a batch at least four pushes are needed.
    for (int i = 0; i < 40; ++i) logger->pushLogEntry(std::to_string(i) + std::string(3000, 'y'));
    logger->pushLogEntry("after");
    // Eight ticks carry the 44 lines of about 3 KB in batches of at most 32 KiB.
    env.advance(500ms + 8 * 200ms);
    ASSERT_EQ(received.size(), 43u);
    EXPECT_EQ(received.front(), "before");
    // The cut keeps the first 4096 bytes and names the full size, 150 * 1024 = 153600.
    EXPECT_EQ(received[1], std::string(4096, 'x') + "… (153600 bytes)");
    for (int i = 0; i < 40; ++i) EXPECT_EQ(received[2 + i], std::to_string(i) + std::string(3000, 'y'));
    EXPECT_EQ(received.back(), "after");
    EXPECT_EQ(platformLines.at(1), received[1]) << "the platform copy is shortened too";

    EXPECT_EQ(shortenedForLog("short"), "short");
    // The euro sign takes three bytes, at offsets 2 to 4. A cut at 3 would split it, so the cut
    // moves back to 2; the full size is 2 + 3 + 1 = 6 bytes.
    EXPECT_EQ(shortenedForLog("ab€d", 3), "ab… (6 bytes)") << "cut at a character boundary";
    ASSERT_FALSE(batchSizes.empty());
    for (const auto size : batchSizes) EXPECT_LE(size, StreamLogger::maxBatchBytes);
    // The block refers to locals of this test, so it must be unregistered before they go out of
    // scope.
    EXPECT_EQ(CMIOObjectRemovePropertyListenerBlock(stream, &logg, nullptr, block), 0);
}
