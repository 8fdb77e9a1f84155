/*
 * Exercises the monitor that turns the camera's list of streaming clients into added or removed
 * changes, and the one-time request for notification permission. A fake camera announces a
 * property whose text lists client numbers; the monitor compares it with its previous list and
 * calls the handler on the main thread. Announcements are only queued, so the tests must drive the
 * environment before looking at results. One test puts the camera behind a socket with threads of
 * its own and restarts it, and others check which log line a failure leaves.
 */
#include <gtest/gtest.h>

#include "CameraExtensionHost/tests/HostTestSupport.h"
#include "MenuBarApp/StreamClients/StreamClientsMonitor.h"
#include "MenuBarApp/StreamClients/UserNotifier.h"
#include "MenuBarApp/tests/LoggerTestSupport.h"
#include "Platform/cmio/socket/SocketHostBackend.h"
#include "Platform/cmio/socket/SocketServiceHost.h"
#include "Platform/foundation/defaults/UserDefaults.h"
#include "Platform/runtime/ThreadPool.h"
#include "Platform/tests/PlatformTestSupport.h"
#include "Platform/usernotifications/UserNotificationCenter.h"

using CameraExtensionCommon::Property;

using Change = StreamClientsMonitor::Change;
using Kind = StreamClientsMonitor::Change::Kind;

// A change carries one kind only. Going from {100, 200} to {200, 300} reports 300 as added and
// says nothing of 100 leaving, so a handler that needs the departures has to read the full list.
// An unchanged reading comes out as removedClients with an empty list.
TEST(StreamClientArithmetic, AdditionsWinAndAnUnchangedReadingRemovesNothing) {
    const struct {
        StreamClientsMonitor::Clients previous, current;
        Change expected;
    } cases[] = {
        {{}, {100, 200}, {Kind::addedClients, {100, 200}}},
        {{100, 200}, {200}, {Kind::removedClients, {100}}},
        {{100, 200}, {200, 300}, {Kind::addedClients, {300}}},
        {{200}, {200}, {Kind::removedClients, {}}},
        {{}, {}, {Kind::removedClients, {}}},
        {{1, 2, 3}, {}, {Kind::removedClients, {1, 2, 3}}},
    };
    for (const auto& c : cases) EXPECT_EQ(StreamClientsMonitor::changeFor(c.previous, c.current), c.expected);
}

class StreamClientsMonitorTest : public CameraHostTest {
  protected:
    // The text holds the client numbers separated by commas, and an empty text means no clients.
    // The handler has run by the time this returns.
    void announceClients(const char* text) {
        camera.announce(Property::streamingClients.property(), platform::PlistValue(text));
        env.runUntilIdle();
    }
    testsupport::RecordingLogger logger;
    // Declared after the logger so that it is destroyed first and the logger outlives its use as
    // the replacement.
    ScopedLoggerReplacement replacement{logger};
};

TEST_F(StreamClientsMonitorTest, EachReadingReachesTheHandlerOnTheMainThreadWithTheNewList) {
    std::vector<std::pair<Change, StreamClientsMonitor::Clients>> seen;
    auto monitor = StreamClientsMonitor::make([&](const Change& change, StreamClientsMonitor& m) {
        EXPECT_TRUE(env.main().isCurrent());
        // The monitor stores the new list before calling the handler, so this reads the current
        // clients, not the previous ones.
        seen.emplace_back(change, m.streamClients());
    });
    ASSERT_TRUE(monitor);
    env.runUntilIdle();
    announceClients("100,200");
    announceClients("200,300");
    announceClients("");
    ASSERT_EQ(seen.size(), 4u);  // the first reading at start
    // Nobody is watching at the start, so empty is compared with empty and the handler still gets
    // a call.
    EXPECT_EQ(seen[0].first, (Change{Kind::removedClients, {}}));
    EXPECT_EQ(seen[1].first, (Change{Kind::addedClients, {100, 200}}));
    EXPECT_EQ(seen[2].first, (Change{Kind::addedClients, {300}}));
    // The full list shows that 100 has left, which the change itself doesn't report.
    EXPECT_EQ(seen[2].second, (StreamClientsMonitor::Clients{200, 300}));
    EXPECT_EQ(seen[3].first, (Change{Kind::removedClients, {200, 300}}));
    EXPECT_TRUE(logger.entries().empty());
}

TEST_F(StreamClientsMonitorTest, AReleasedMonitorIgnoresAQueuedReading) {
    int calls = 0;
    auto monitor = StreamClientsMonitor::make([&](const Change&, StreamClientsMonitor&) { ++calls; });
    env.runUntilIdle();
    // The first reading has been counted by now; from here on only the queued one could raise the
    // count.
    calls = 0;
    // Announced directly because announceClients() would drive the environment and deliver the
    // reading before the monitor is released.
    camera.announce(Property::streamingClients.property(), platform::PlistValue("7"));
    monitor.reset();
    env.runUntilIdle();
    EXPECT_EQ(calls, 0);
}

TEST_F(StreamClientsMonitorTest, NoCameraDeviceIsLoggedAsNotInstalled) {
    // A new in-process system on which no camera is published stands in for the fixture's until
    // the end of the test.
    ScopedCMIOHostBackend none{InProcessCMIO::make()->connectHost(101)};
    // A missing camera gives an empty result, not an exception, and is logged as info because it
    // is an ordinary condition.
    EXPECT_FALSE(StreamClientsMonitor::make([](const Change&, StreamClientsMonitor&) {}));
    const auto entries = logger.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "Virtual camera extension is not installed: Failed to retrieve device ID.");
    EXPECT_EQ(entries[0].level, LogLevel::info);
}

namespace {
// The using-declaration makes the fixture's options callable from plain tests that don't derive
// from it.
struct CameraOptions : CameraHostTest {
    using CameraHostTest::cameraOptions;
};
}  // namespace

TEST(StreamClientsMonitorRestarts, ACameraThatStartsLaterAndRestartsIsHeardEachTime) {
    // The agent's host face over the camera socket; the camera served from this process, started after
    // the monitor and then started again.
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    testsupport::RecordingLogger logger;
    ScopedLoggerReplacement replacement(logger);
    ScopedCMIOHostBackend host{CMIOSocketHostBackend::make()};
    StreamClientsMonitor::Clients latest;
    // Unlike make(), this returns a monitor even while there is no camera, and it attaches once
    // one appears.
    auto monitor = StreamClientsMonitor::makeWhenFound(
        [&](const Change&, StreamClientsMonitor& m) { latest = m.streamClients(); });
    ASSERT_TRUE(monitor) << "it waits for the camera";
    rt::ThreadPool pool{1};
    rt::DispatchQueue providerQueue{"provider", &pool};  // the camera's own threads
    auto options = CameraOptions::cameraOptions();
    options.providerQueue = &providerQueue;
    FakeCamera camera(options);
    auto service = CMIOSocketServiceHost::make();
    service->publish(camera.provider);
    camera.announce(Property::streamingClients.property(), platform::PlistValue("100"));
    ASSERT_TRUE(env.runUntil([&] { return latest == StreamClientsMonitor::Clients{100}; }));

    service.reset();
    // The fake camera itself still holds "100"; the list empties because the monitor lost its
    // connection.
    ASSERT_TRUE(env.runUntil([&] { return latest.empty(); })) << "nobody watches a camera that is down";
    ASSERT_TRUE(env.runUntil([&] {  // once the old one has let go of the name
        try {
            // Throws while the old socket still holds the name; returning false then makes
            // runUntil try again.
            service = CMIOSocketServiceHost::make();
            service->publish(camera.provider);
            return true;
        } catch (const platform::PlatformError&) {
            return false;
        }
    }));
    ASSERT_TRUE(env.runUntil([&] {
        // Announced again on each try, so the test doesn't depend on when the monitor has
        // reattached.
        camera.announce(Property::streamingClients.property(), platform::PlistValue("200"));
        return latest == StreamClientsMonitor::Clients{200};
    })) << "heard again after the restart";
    std::vector<std::string> messages;
    for (const auto& entry : logger.entries()) messages.push_back(entry.message);
    // The whole log is compared: the return after the restart adds no second "appeared" line.
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Virtual camera extension is not installed: Failed to retrieve device ID.",
                            "Virtual camera appeared, starting stream clients monitor.",
                            "Virtual camera went away: nobody watches it."}));
    // Released by hand because it was declared before the camera and the service and would
    // otherwise be destroyed after them.
    monitor.reset();
}

TEST(StreamClientsMonitorErrors, MissingSourceStreamIsAnErrorReport) {
    rt::TaskEnvironment env;
    auto options = CameraOptions::cameraOptions();
    // The device is found but has no stream of the expected name, so the lookup gets past the
    // device step and fails at the next.
    options.sourceStreamName = "another.stream";
    auto system = InProcessCMIO::make();
    FakeCamera camera(options);
    camera.publishOn(system);
    ScopedCMIOHostBackend host{system->connectHost(100)};
    testsupport::RecordingLogger logger;
    ScopedLoggerReplacement replacement(logger);
    EXPECT_FALSE(StreamClientsMonitor::make([](const Change&, StreamClientsMonitor&) {}));
    const auto entries = logger.entries();
    ASSERT_EQ(entries.size(), 1u);
    // An installed camera without its stream is reported as an error, whereas a missing camera is
    // only info.
    EXPECT_EQ(entries[0].level, LogLevel::error);
    EXPECT_EQ(entries[0].message, "Failed to retrieve stream ID.");
    EXPECT_EQ(
        StreamClientsMonitor::Error(StreamClientsMonitor::ErrorCase::failedToRetrieveStreamID).errorCode(),
        1);
}

TEST(NotificationPermission, EachAnswerGivesItsOneLine) {
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    // No stored setting counts as granted, and an unknown word ends like a failed request.
    const struct {
        std::optional<std::string> setting;
        std::string line;
        LogLevel level;
    } cases[] = {
        {std::nullopt, "User granted notification permission.", LogLevel::info},
        {"granted", "User granted notification permission.", LogLevel::info},
        {"denied", "User denied notification permission.", LogLevel::info},
        {"notAllowed", "Notifications not allowed for this application.", LogLevel::info},
        {"error", "The request for notification permission failed.", LogLevel::error},
        {"nonsense", "The request for notification permission failed.", LogLevel::error},
    };
    namespace un = platform::usernotifications;
    for (const auto& c : cases) {
        // A new logger for each case, so the count of one line covers this request alone.
        testsupport::RecordingLogger logger;
        ScopedLoggerReplacement replacement(logger);
        // Written on each pass, since the previous case's answer would otherwise still be stored;
        // the empty value stands for no setting.
        platform::UserDefaults::standard().set(
            un::kAuthorizationSettingKey,
            c.setting ? platform::PlistValue(*c.setting) : platform::PlistValue());
        env.run(UserNotifier().requestPermission());
        const auto entries = logger.entries();
        ASSERT_EQ(entries.size(), 1u) << c.line;
        EXPECT_EQ(entries[0].message, c.line);
        EXPECT_EQ(entries[0].level, c.level);
    }
    // The options are combined flags, and equality also rules out that more than alerts and sounds
    // was asked for.
    EXPECT_EQ(un::UserNotificationCenter::current().lastRequestedOptions(),
              un::AuthorizationOptions::alert | un::AuthorizationOptions::sound);
}
