// The login manager followed over a private bus of the test's own, with the test playing logind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/foundation/log/UnifiedLog.h"
#include "Platform/power/PowerSources.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/session/LogindConnection.h"
#include "Platform/session/SessionSource.h"
#include "Platform/session/testing/FakeLogind.h"
#include "Platform/session/testing/ForgedSignals.h"
#include "Platform/session/testing/PrivateBus.h"

namespace {

using platform::logind::LogindConnection;
using platform::logind::LogindEvents;
using platform::logind::SessionProperties;
using platform::session::testing::FakeLogind;
using platform::session::testing::PrivateBus;

// "onConsole/locked" from a session dictionary, "-" for an entry that is missing or not a Boolean.
std::string describe(const std::optional<platform::PlistValue>& dictionary) {
    // An active, unlocked session gives "1/0"; with no lock entry it would be "1/-". An absent
    // value, or one that is not a dictionary, gives "none".
    if (!dictionary || !dictionary->asDictionary()) return "none";
    const auto flag = [&](const char* key) -> std::string {
        const auto& entries = *dictionary->asDictionary();
        const auto found = entries.find(key);
        if (found == entries.end() || !found->second.asBool()) return "-";
        return *found->second.asBool() ? "1" : "0";
    };
    return flag(platform::session::kSessionOnConsoleKey) + "/" +
           flag(platform::session::kSessionScreenIsLockedKey);
}

// Both output streams are dropped to keep the test log short; 0 means the command ran and
// succeeded.
int runProgram(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Gives each test its own bus with a fake login manager already serving on it. Tests may replace
// or drop logind and restart the bus, since nothing is shared between them.
class LogindTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!bus.available()) GTEST_SKIP() << "no private D-Bus for this test: " << bus.failure();
        std::string failure;
        // Each test starts with the session active and not locked; the expected states below build
        // on this.
        logind = FakeLogind::start(bus.address(), true, false, &failure);
        ASSERT_TRUE(logind) << failure;
    }

    // Records what the connection's thread reports.
    struct Recorder {
        // Needed because the connection's thread adds entries while the test thread reads them.
        std::mutex mutex;
        std::vector<std::string> seen;
        void add(std::string what) {
            std::lock_guard lock(mutex);
            seen.push_back(std::move(what));
        }
        // Returns a copy, so the caller can compare it while further entries arrive.
        std::vector<std::string> copy() {
            std::lock_guard lock(mutex);
            return seen;
        }
    };

    // The callbacks hold the recorder by reference, so it must outlive the connection; the tests
    // declare it first for that reason.
    LogindEvents recording(Recorder& recorder) {
        LogindEvents events;
        events.prepareForSleep = [&](bool s) { recorder.add(s ? "sleep" : "wake"); };
        events.prepareForShutdown = [&](bool s) { recorder.add(s ? "shutdown" : "shutdown cancelled"); };
        events.sessionChanged = [&](const SessionProperties& p) {
            // Both properties are written whichever of them changed, and an unknown one reads as
            // 0. Locking an active session gives "active=1 locked=1".
            recorder.add(std::string("active=") + (p.active.value_or(false) ? "1" : "0") +
                         " locked=" + (p.lockedHint.value_or(false) ? "1" : "0"));
        };
        return events;
    }

    // Waits, bounded, until `done` holds (the bus delivers on another thread).
    template <typename Condition>
    static bool waitUntil(Condition done) {
        // The steady clock keeps the ten seconds unaffected by changes to the system time. Running
        // out gives false, so a signal that never comes fails the test and does not hang it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Waits for at least count entries; the tests then compare the whole list, which also catches
    // an entry too many.
    static bool waitFor(Recorder& recorder, std::size_t count) {
        return waitUntil([&] { return recorder.copy().size() >= count; });
    }

    // Declared before logind and so destroyed after it: the fake closes its connection while the
    // daemon is still running.
    PrivateBus bus;
    std::unique_ptr<FakeLogind> logind;
};

// Checks the first reading, then that five signals are reported once each and in the order they
// were sent.
TEST_F(LogindTest, ReadsTheSessionAndFollowsItsSignalsInOrder) {
    Recorder recorder;
    std::string failure;
    auto connection = LogindConnection::open({bus.address(), ""}, recording(recorder), &failure);
    ASSERT_TRUE(connection) << failure;
    EXPECT_EQ(connection->sessionPath(), platform::session::testing::kFakeSessionPath);
    EXPECT_EQ(connection->session(), (SessionProperties{true, false}));

    // Each call returns after its signal was flushed to the daemon, so the order of the calls is
    // the order on the bus.
    logind->prepareForSleep(true);
    logind->prepareForSleep(false);
    logind->setLocked(true);
    logind->setActive(false);
    logind->prepareForShutdown(true);
    ASSERT_TRUE(waitFor(recorder, 5));
    EXPECT_EQ(recorder.copy(), (std::vector<std::string>{"sleep", "wake", "active=1 locked=1",
                                                         "active=0 locked=1", "shutdown"}));
    // The connection's own state has followed along: setLocked(true) and setActive(false) turned
    // {true, false} into {false, true}.
    EXPECT_EQ(connection->session(), (SessionProperties{false, true}));
}

TEST_F(LogindTest, SignalsFromAnotherClientOfTheBusAreIgnored) {
    if (runProgram("gdbus help") == 127) GTEST_SKIP() << "gdbus is not installed (scripts/setup installs it)";
    Recorder recorder;
    auto connection = LogindConnection::open({bus.address(), ""}, recording(recorder));
    ASSERT_TRUE(connection);
    // Anyone on the bus may send a signal with logind's path and interface; only the name's owner counts.
    ASSERT_EQ(runProgram("gdbus emit --address '" + bus.address() +
                         "' --object-path /org/freedesktop/login1 --signal "
                         "org.freedesktop.login1.Manager.PrepareForSleep true"),
              0);
    // Had this forged change been taken, the recorder would hold a session entry before "shutdown"
    // and session() would no longer be active.
    ASSERT_EQ(runProgram("gdbus emit --address '" + bus.address() + "' --object-path " +
                         platform::session::testing::kFakeSessionPath +
                         " --signal org.freedesktop.DBus.Properties.PropertiesChanged "
                         "org.freedesktop.login1.Session \"{'Active': <false>}\" \"@as []\""),
              0);
    logind->prepareForShutdown(true);  // sent after the forgeries, so it arrives after them
    ASSERT_TRUE(waitFor(recorder, 1));
    EXPECT_EQ(recorder.copy(), std::vector<std::string>{"shutdown"});
    EXPECT_EQ(connection->session(), (SessionProperties{true, false}));
}

// Differs from the test before in how the signals travel: these are addressed to the connection's
// unique name, so they reach it whatever match rules it has, and only a check of the sender can
// turn them away.
TEST_F(LogindTest, SignalsSentStraightToThisConnectionByAnotherClientAreIgnored) {
    Recorder recorder;
    auto connection = LogindConnection::open({bus.address(), ""}, recording(recorder));
    ASSERT_TRUE(connection);
    std::string failure;
    ASSERT_TRUE(platform::session::testing::sendForgedSignals(bus.address(), &failure)) << failure;
    logind->prepareForShutdown(true);  // the real owner's, sent after the forgeries
    ASSERT_TRUE(waitFor(recorder, 1));
    // The forgeries were sent first, so one that was accepted would stand ahead of "shutdown" in
    // the list.
    EXPECT_EQ(recorder.copy(), std::vector<std::string>{"shutdown"});
    EXPECT_EQ(connection->session(), (SessionProperties{true, false}));
}

// The owner of the name changes while the connection stays open. It must read the session again
// from the new owner, accept that owner's signals and still refuse those of others.
TEST_F(LogindTest, ALoginManagerThatRestartsIsFollowedUnderItsNewOwner) {
    Recorder recorder;
    auto connection = LogindConnection::open({bus.address(), ""}, recording(recorder));
    ASSERT_TRUE(connection);
    // The old fake has to give up the name first, since start() fails while another connection
    // owns it.
    logind.reset();
    std::string failure;
    // Both values are the opposite of the first fake's, so the wait below can only end with a
    // reading taken from the new owner.
    logind = FakeLogind::start(bus.address(), false, true, &failure);
    ASSERT_TRUE(logind) << failure;
    ASSERT_TRUE(waitUntil([&] { return connection->session() == SessionProperties{false, true}; }));
    logind->prepareForSleep(true);
    // Sent between two real signals: an accepted forgery would show up between "sleep" and the
    // last entry.
    ASSERT_TRUE(platform::session::testing::sendForgedSignals(bus.address(), &failure)) << failure;
    logind->setActive(true);
    ASSERT_TRUE(waitUntil([&] { return recorder.copy().size() >= 3; }));
    // The new reading is itself reported as a change, which gives the first entry; the time
    // without an owner adds none.
    EXPECT_EQ(recorder.copy(), (std::vector<std::string>{"active=0 locked=1", "sleep", "active=1 locked=1"}));
}

// Here the daemon itself goes away, so the connection has to reconnect to the same address, and
// the log must tell of both the loss and the return.
TEST_F(LogindTest, TheConnectionComesBackAfterTheBusRestartsAndSaysSo) {
    Recorder logged;
    // Captures log messages for the length of the test; the sink set before is kept and put back
    // further down.
    const auto previousSink = platform::setUnifiedLogCaptureSink(
        [&](const platform::UnifiedLogEntry& entry) { logged.add(entry.message); });
    Recorder recorder;
    auto connection = LogindConnection::open({bus.address(), ""}, recording(recorder));
    ASSERT_TRUE(connection);
    // Stopped before the daemon ends, as its connection would not survive the restart; a new fake
    // is started on the new bus.
    logind.reset();
    ASSERT_TRUE(bus.restart());
    std::string failure;
    logind = FakeLogind::start(bus.address(), false, false, &failure);
    ASSERT_TRUE(logind) << failure;
    // Back on the new bus, subscribed anew: the session is read again and signals are heard.
    ASSERT_TRUE(waitUntil([&] { return connection->session() == SessionProperties{false, false}; }));
    logind->prepareForSleep(true);
    // Looks only at the newest entry, because the reconnect may report the session first and the
    // number of those reports does not matter here.
    ASSERT_TRUE(waitUntil([&] {
        const auto seen = recorder.copy();
        return !seen.empty() && seen.back() == "sleep";
    }));
    // Ends the connection, and with it the thread that could still log, before the sink is put
    // back and the lines are read.
    connection.reset();
    platform::setUnifiedLogCaptureSink(previousSink);
    const auto lines = logged.copy();
    // Searches for part of a line, so wording around the text may change without breaking the
    // test.
    const auto saw = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(saw("lost the connection to the bus")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(saw("the connection to the bus is back")) << ::testing::PrintToString(lines);
}

// A reachable bus is enough for open() to succeed. A missing login manager shows as an empty path
// and unset properties, not as a failure.
TEST_F(LogindTest, WithoutALoginManagerTheSessionIsUnknown) {
    logind.reset();  // the bus stays, nobody owns the name
    Recorder recorder;
    std::string failure;
    auto connection = LogindConnection::open({bus.address(), ""}, recording(recorder), &failure);
    ASSERT_TRUE(connection) << failure;
    EXPECT_TRUE(connection->sessionPath().empty());
    // Unset is not the same as false here: {false, false} would be a known session that is
    // inactive and unlocked.
    EXPECT_EQ(connection->session(), SessionProperties{});
}

// Needs no fixture, as nothing has to listen at this address, so it runs even where dbus-daemon is
// not installed.
TEST(LogindConnectionTest, AnUnreachableBusIsAFailureWithItsCause) {
    std::string failure;
    auto connection = LogindConnection::open({"unix:path=/nonexistent/bus", ""}, LogindEvents{}, &failure);
    EXPECT_FALSE(connection);
    // Matches up to the colon and the space; the system's error text after them is left open.
    EXPECT_NE(failure.find("cannot connect to the bus at unix:path=/nonexistent/bus: "), std::string::npos)
        << failure;
}

// Follows signals all the way from the bus through PowerSources to observers on the test's main
// executor, and checks the system state beside the notices.
TEST_F(LogindTest, PowerSourcesTurnSleepAndPowerOffIntoWorkspaceNotices) {
    rt::TaskEnvironment env;
    platform::power::PowerSources sources;
    std::string failure;
    ASSERT_TRUE(sources.attachLogind({bus.address(), ""}, &failure)) << failure;
    std::vector<std::string> notices;
    std::vector<platform::Cancellable> observers;
    for (const char* name :
         {platform::power::kWorkspaceWillSleepNotification, platform::power::kWorkspaceDidWakeNotification,
          platform::power::kWorkspaceWillPowerOffNotification}) {
        // The observers run on env.main(), which this thread drives through runUntil, so notices
        // needs no mutex.
        observers.push_back(sources.workspaceCenter().addObserver(
            name, env.main(), [&](const platform::Notification& n) { notices.push_back(n.name); }));
    }
    logind->prepareForSleep(true);
    // Waits here so that the state is read while asleep; a wake sent earlier could already have
    // changed it.
    ASSERT_TRUE(env.runUntil([&] { return notices.size() == 1; }));
    const auto systemState = [&] {
        // Kept in a local because properties points into it.
        const platform::power::PowerTable table = sources.table();
        const auto* properties = table.rootDomainProperties->asDictionary();
        return *properties->at("IOPowerManagement").asDictionary()->at("SystemState").asText();
    };
    EXPECT_EQ(systemState(), "sleep");
    logind->prepareForSleep(false);
    logind->prepareForShutdown(false);  // a cancelled power-off says nothing
    logind->prepareForShutdown(true);
    ASSERT_TRUE(env.runUntil([&] { return notices.size() == 3; }));
    EXPECT_EQ(notices, (std::vector<std::string>{platform::power::kWorkspaceWillSleepNotification,
                                                 platform::power::kWorkspaceDidWakeNotification,
                                                 platform::power::kWorkspaceWillPowerOffNotification}));
    EXPECT_EQ(systemState(), "off");
}

// Checks both things SessionSource keeps up to date: the dictionary, which follows each change,
// and the notices, which are posted only when the active state turns.
TEST_F(LogindTest, SessionSourceKeepsTheDictionaryAndPostsActiveChanges) {
    rt::TaskEnvironment env;
    platform::session::SessionSource source;
    ASSERT_TRUE(source.attachLogind({bus.address(), ""}));
    // Needs no wait, because attachLogind() takes the first reading before it returns.
    EXPECT_EQ(describe(source.copyCurrentDictionary()), "1/0");
    std::vector<std::string> notices;
    std::vector<platform::Cancellable> observers;
    for (const char* name : {platform::session::kWorkspaceSessionDidBecomeActiveNotification,
                             platform::session::kWorkspaceSessionDidResignActiveNotification,
                             platform::session::kWorkspaceWillPowerOffNotification}) {
        observers.push_back(source.workspaceCenter().addObserver(
            name, env.main(), [&](const platform::Notification& n) { notices.push_back(n.name); }));
    }
    logind->setLocked(true);  // no notice: only the dictionary changes
    // The last active state is true from the first reading, so false posts did-resign-active; the
    // true after it differs again and posts did-become-active.
    logind->setActive(false);
    logind->setActive(true);
    logind->prepareForShutdown(true);
    ASSERT_TRUE(env.runUntil([&] { return notices.size() == 3; }));
    EXPECT_EQ(notices,
              (std::vector<std::string>{platform::session::kWorkspaceSessionDidResignActiveNotification,
                                        platform::session::kWorkspaceSessionDidBecomeActiveNotification,
                                        platform::session::kWorkspaceWillPowerOffNotification}));
    // The session is active again and the lock set at the start was never lifted. Both changes
    // came before the shutdown signal, so the dictionary holds them once its notice has arrived.
    EXPECT_EQ(describe(source.copyCurrentDictionary()), "1/1");
}

}  // namespace

namespace {

// Aims at the moment between subscribing and the first reading. A change heard then must be
// compared with that reading: set against a last state still unset, active=true would look like a
// turn and post did-become-active.
TEST_F(LogindTest, ChangesArrivingWhileTheSessionSourceAttachesPostNoSpuriousNotice) {
    rt::TaskEnvironment env;
    std::atomic<bool> stop{false};
    // Runs on a second thread so that changes keep arriving while the main thread attaches; each
    // setLocked waits for the bus thread, which paces the loop.
    std::thread toggler([&] {  // the lock flips all the time; the session stays active
        for (bool locked = true; !stop; locked = !locked) logind->setLocked(locked);
    });
    int notices = 0;
    // Whether a change falls into the short attaching phase is a matter of timing, so a fresh
    // source is attached ten times.
    for (int attempt = 0; attempt < 10; ++attempt) {
        platform::session::SessionSource source;
        std::vector<platform::Cancellable> observers;
        for (const char* name : {platform::session::kWorkspaceSessionDidBecomeActiveNotification,
                                 platform::session::kWorkspaceSessionDidResignActiveNotification}) {
            // Observing starts before attachLogind(), so a notice posted during the attachment is
            // counted as well.
            observers.push_back(source.workspaceCenter().addObserver(
                name, env.main(), [&](const platform::Notification&) { ++notices; }));
        }
        ASSERT_TRUE(source.attachLogind({bus.address(), ""}));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a few changes followed
        // Detaching joins the connection's thread, so no further notice can be posted; running
        // until idle then delivers those already queued, while the source and its observers still
        // exist.
        source.detachLogind();
        env.runUntilIdle();
    }
    stop = true;
    // The toggler uses the fixture's logind, so it has to end before the fixture is torn down.
    toggler.join();
    EXPECT_EQ(notices, 0);
}

}  // namespace
