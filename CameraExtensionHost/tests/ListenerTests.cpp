/*
 * Runs PropertyListener, and the StreamingClientsListener and LogListener that deliver parsed
 * values, against a fake camera whose host calls can be made to fail. A test sets or announces a
 * property value, lets the test environment's clock and queues run, then compares the delivered
 * values and the number of property reads. An announcement only queues a notification, and the
 * listener fetches the value later, so what a test sees depends on where it calls runUntilIdle or
 * advance. Injected failures have to be set up before the listener is constructed, because
 * construction already registers and reads.
 */
#include "CameraExtensionHost/StreamingClientsListener.h"
#include "CameraExtensionHost/tests/HostTestSupport.h"
#include "Platform/coremedia/CFObjects.h"

using CameraExtensionCommon::Property;

using namespace std::chrono_literals;

namespace {

// The selector is the four characters read as one big-endian number: 's' 'c' 'p' 'i' is
// 0x73637069, or 1935896681, the number that ends the queue label and the error text expected
// below.
const auto scpi = Property::streamingClients.selectorName();
const auto logg = Property::log.selectorName();

// Counts attempts, so a read that was made to fail counts as well as one that succeeded.
int reads(FaultInjectingBackend& faults, CMIOObjectPropertySelector selector) {
    return faults.callCount(CMIOHostCall::getPropertyData, selector);
}

class Listeners : public CameraHostTest {
  protected:
    void announceClients(const char* text) {
        camera.announce(Property::streamingClients.property(), platform::PlistValue(text));
    }
    void announceLog(const char* text) {
        camera.announce(Property::log.property(), platform::PlistValue(text));
    }

    // Subscribing delivers the current reading at once, so the first entry of readings_ is the
    // state left by construction, before any notification.
    void record(PropertyListener& listener) {
        subscriptions_.push_back(listener.reading().sink(
            [this](const PropertyListener::Reading& reading) { readings_.push_back(reading); }));
    }

    std::vector<PropertyListener::Reading> readings_;
    // Declared after readings_ and so destroyed before it, since the sinks held here write into
    // that vector.
    std::vector<platform::Cancellable> subscriptions_;
};

}  // namespace

// In a Reading the first flag tells whether the read succeeded and the second whether it is the
// construction read; notifications give false for the second. The value is there as soon as make
// returns, without running any queue.
TEST_F(Listeners, ReadsAtConstructionOnItsOwnQueue) {
    camera.sourceStreamSource->setValue(Property::streamingClients.property(), "501");
    auto listener = PropertyListener::make(camera.sourceStreamID(), scpi);
    EXPECT_EQ(listener->listenerQueue().label(), "app.quolt.cameraExtension.propertyListener.1935896681");
    EXPECT_EQ(listener->reading().value(), (PropertyListener::Reading{"501", true, true}));
    EXPECT_EQ(listener->successfulReadCount(), 1);
    EXPECT_EQ(*listener, *PropertyListener::make(camera.sourceStreamID(), scpi));
    EXPECT_EQ(PropertyListener::failedReadRetryInterval, 50ms);
}

TEST_F(Listeners, AFailingReadIsRetriedAtTheRetryIntervalAndNeverPublishes) {
    constexpr auto interval = PropertyListener::failedReadRetryInterval;
    constexpr int retries = PropertyListener::failedReadRetries;
    // Ten more failures than the retries can use up, so the reads stop because the listener gives
    // up and not because one succeeded.
    faults->failNext(CMIOHostCall::getPropertyData, scpi, kCMIOHardwareUnspecifiedError, 10 + retries);
    testing::internal::CaptureStdout();
    const auto start = env.now();
    std::vector<rt::Duration> readTimes;
    int seen = 0;
    auto listener = PropertyListener::make(camera.sourceStreamID(), scpi);
    record(*listener);
    // Watches for twice the time the retries need, so a read beyond the last allowed one would be
    // seen. The 10ms step divides the 50ms interval, which lets the recorded times match exactly:
    // 0, 50, 100 and so on.
    while (env.now() - start <= 2 * (retries + 1) * interval) {
        for (; seen < reads(*faults, scpi); ++seen) readTimes.push_back(env.now() - start);
        env.advance(10ms);
    }
    testing::internal::GetCapturedStdout();
    std::vector<rt::Duration> expected;
    for (int read = 0; read <= retries; ++read) expected.push_back(read * interval);
    EXPECT_EQ(reads(*faults, scpi), 1 + retries);
    EXPECT_EQ(readTimes, expected);
    // The single entry is the failed construction state received on subscribing; the failed
    // retries add nothing.
    EXPECT_EQ(readings_, (std::vector<PropertyListener::Reading>{{"", false, true}}));
    EXPECT_EQ(listener->successfulReadCount(), 0);
}

TEST_F(Listeners, ANotificationBeforeTheRetryWinsAndTheRetryDoesNothing) {
    faults->failNext(CMIOHostCall::getPropertyData, scpi, kCMIOHardwareUnspecifiedError, 1);
    testing::internal::CaptureStdout();
    auto listener = PropertyListener::make(camera.sourceStreamID(), scpi);
    testing::internal::GetCapturedStdout();
    record(*listener);
    // Stops at 20ms, before the retry due at 50ms, so the second read can only come from the
    // notification. The later 200ms passes the due time and must leave the count at 2.
    env.advance(20ms);
    announceClients("501,77");
    env.runUntilIdle();
    EXPECT_EQ(listener->reading().value(), (PropertyListener::Reading{"501,77", true, false}));
    EXPECT_EQ(reads(*faults, scpi), 2);
    env.advance(200ms);
    EXPECT_EQ(reads(*faults, scpi), 2);
    EXPECT_EQ(readings_.size(), 2u);
}

TEST_F(Listeners, EveryNotificationPublishesEvenAnEqualValue) {
    auto listener = PropertyListener::make(camera.sourceStreamID(), scpi);
    record(*listener);
    announceClients("5");
    announceClients("5");
    env.runUntilIdle();
    EXPECT_EQ(readings_, (std::vector<PropertyListener::Reading>{
                             {"", true, true}, {"5", true, false}, {"5", true, false}}));
}

TEST_F(Listeners, ARefusedRegistrationFailsWithCodeOne) {
    try {
        // No stream has this ID, so registration is refused; the description carries the host's
        // status and then the selector, both in decimal. The failure injected below shows the same
        // error type for a stream that does exist.
        PropertyListener::make(424242, scpi);
        ADD_FAILURE() << "no error";
    } catch (const platform::PlatformError& error) {
        EXPECT_EQ(error.domain(), "app.quolt.cameraExtension.propertyListener");
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.localizedDescription(), "Error 560947818 adding property listener for 1935896681");
    }
    faults->failNext(CMIOHostCall::addPropertyListener, logg, -1);
    EXPECT_THROW(LogListener(camera.sourceStreamID(), [](const std::string&) {}), platform::PlatformError);
    EXPECT_THROW(StreamingClientsListener(424242, nullptr, [](const std::vector<std::int32_t>&) {}),
                 platform::PlatformError);
}

TEST_F(Listeners, AGoneListenerLeavesNoRegistrationBehind) {
    auto listener = PropertyListener::make(camera.sourceStreamID(), scpi);
    announceClients("1");  // a notification queued for the listener's queue
    // Drops the listener while its notification is still queued. The count is taken after the
    // queue has drained, so the check is about the second announcement alone.
    listener.reset();
    env.runUntilIdle();
    const int before = reads(*faults, scpi);
    announceClients("2");
    env.runUntilIdle();
    EXPECT_EQ(reads(*faults, scpi), before);
}

TEST_F(Listeners, NotificationsLeakNoStrings) {
    auto listener = PropertyListener::make(camera.sourceStreamID(), scpi);
    env.runUntilIdle();
    // Counted once construction has settled. The 101 successful reads, one at construction and 100
    // notified, prove that the loop did create strings that had to be released.
    const auto before = CFLiveObjectCount();
    for (int i = 0; i < 100; ++i) announceClients("501");
    env.runUntilIdle();
    EXPECT_EQ(listener->successfulReadCount(), 101);
    EXPECT_EQ(CFLiveObjectCount(), before);
}

TEST_F(Listeners, StreamingClientsArriveAsListsOnTheGivenQueueInOrder) {
    rt::DispatchQueue main("main");
    std::vector<std::vector<std::int32_t>> lists;
    StreamingClientsListener listener(camera.sourceStreamID(), &main,
                                      [&](const std::vector<std::int32_t>& pids) {
                                          EXPECT_TRUE(main.isCurrent());
                                          lists.push_back(pids);
                                      });
    EXPECT_TRUE(lists.empty());  // deliveries are asynchronous
    env.runUntilIdle();
    // Empty and non-numeric fields are dropped, so "5,,x,9" gives {5, 9}. The queues run between
    // the two announcements because both would otherwise be read as the later value.
    announceClients("5,,x,9");
    env.runUntilIdle();
    announceClients("9,9");
    env.runUntilIdle();
    EXPECT_EQ(lists, (std::vector<std::vector<std::int32_t>>{{}, {5, 9}, {9}}));  // each viewer once
}

TEST_F(Listeners, StreamingClientsSkipAFailedConstructionReadAndStopWhenDropped) {
    // The count is tied to failedReadRetries: the construction read and three retries use up all
    // four failures. With fewer retries a failure would be left for the read of "100,200"; with
    // more, a retry would succeed and deliver a list too early.
    faults->failNext(CMIOHostCall::getPropertyData, scpi, kCMIOHardwareUnspecifiedError, 4);
    testing::internal::CaptureStdout();
    std::vector<std::vector<std::int32_t>> lists;
    auto listener = std::make_unique<StreamingClientsListener>(
        camera.sourceStreamID(), nullptr,
        [&](const std::vector<std::int32_t>& pids) { lists.push_back(pids); });
    EXPECT_EQ(listener->listener()->listenerQueue().label(),
              "app.quolt.cameraExtension.propertyListener.1935896681");
    env.advance(1s);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(lists.empty());
    announceClients("100,200");
    env.runUntilIdle();
    EXPECT_EQ(lists, (std::vector<std::vector<std::int32_t>>{{100, 200}}));
    announceClients("300");
    // "300" is announced but not yet delivered when the listener goes, and it must not reach the
    // callback afterwards.
    listener.reset();
    env.runUntilIdle();
    EXPECT_EQ(lists.size(), 1u);
}

TEST_F(Listeners, LogLinesArriveSplitAfterTheStartValue) {
    camera.sourceStreamSource->setValue(Property::log.property(), "before start");
    std::vector<std::string> lines;
    LogListener listener(camera.sourceStreamID(), [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(listener.queue().label(), "LogListener");
    env.runUntilIdle();
    EXPECT_TRUE(lines.empty());
    // The separator is ">//<", so this text splits into "first", an empty line and "third". An
    // empty announcement still counts as one empty line, which makes four in all.
    announceLog("first>//<>//<third");
    env.runUntilIdle();
    announceLog("");
    env.runUntilIdle();
    EXPECT_EQ(lines, (std::vector<std::string>{"first", "", "third", ""}));

    // The listener reads when it is notified: two batches announced before it reads arrive as the later
    // one twice, as on the platform.
    lines.clear();
    announceLog("a");
    announceLog("b");
    env.runUntilIdle();
    EXPECT_EQ(lines, (std::vector<std::string>{"b", "b"}));
}
