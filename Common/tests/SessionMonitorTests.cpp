/*
 * Checks how the session monitor turns the console and lock entries, read by a poll, and workspace
 * notices into reported states. The fixture's source holds both the dictionary and the
 * notification center, and the callback appends to one vector. Time is virtual, so after the first
 * poll another comes only when a test advances the clock. The two routes stay apart: the poll
 * remembers what it saw last and reports changes, while a notice reports whatever it says. The
 * last test fills the source from a bus whose thread runs in real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/Monitors/SessionMonitor.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/session/testing/FakeLogind.h"
#include "Platform/session/testing/PrivateBus.h"

namespace {

using platform::PlistValue;
using SessionState = SessionMonitor::SessionState;
namespace session = platform::session;

// An absent argument leaves its key out. With both absent the result would still be a dictionary,
// if an empty one; nullopt stands for having no session dictionary at all.
std::optional<PlistValue> dictionary(std::optional<PlistValue> onConsole, std::optional<PlistValue> locked) {
    PlistValue::Dictionary entries;
    if (onConsole) entries.emplace(session::kSessionOnConsoleKey, std::move(*onConsole));
    if (locked) entries.emplace(session::kSessionScreenIsLockedKey, std::move(*locked));
    return std::optional<PlistValue>(std::in_place, std::move(entries));
}

class SessionMonitorTest : public ::testing::Test {
  protected:
    void startMonitor() {
        env.run(monitor->start([this](SessionState state) { states.push_back(state); }));
    }
    // Does not move the clock. Apart from the notice, a poll runs here only if the first one after
    // a start is still waiting.
    void post(const char* name) {
        source.workspaceCenter().post(platform::Notification{name, nullptr, {}});
        env.runUntilIdle();
    }
    // One interval brings one more poll.
    void tick() { env.advance(SessionMonitor::kPollInterval); }

    // Message and code are joined into one text to compare. Exceptions of other types pass through
    // and fail the test.
    std::string failureMessage(rt::Task<void> task) {
        try {
            env.run(std::move(task));
        } catch (const SessionMonitor::Error& error) {
            return error.errorMessage() + " #" + std::to_string(error.errorCode());
        }
        return "no error";
    }

    rt::TaskEnvironment env;
    // Declared before the monitor, which is created from it and released ahead of it.
    session::SessionSource source;
    std::shared_ptr<SessionMonitor> monitor = SessionMonitor::create(source);
    std::vector<SessionState> states;
};

TEST_F(SessionMonitorTest, SessionStateComesFromTheConsoleAndLockEntries) {
    // The console entry has to be a Boolean: the number 1 gives unknown, just as a missing entry
    // does. Off the console the session is inactive even when unlocked. On the console only a
    // Boolean true locks it, so the text "yes" leaves it active.
    const std::pair<std::optional<PlistValue>, SessionState> cases[] = {
        {std::nullopt, SessionState::unknown},
        {PlistValue("not a dictionary"), SessionState::unknown},
        {dictionary(std::nullopt, PlistValue(false)), SessionState::unknown},
        {dictionary(PlistValue(1), std::nullopt), SessionState::unknown},
        {dictionary(PlistValue(true), std::nullopt), SessionState::active},
        {dictionary(PlistValue(true), PlistValue(false)), SessionState::active},
        {dictionary(PlistValue(true), PlistValue("yes")), SessionState::active},
        {dictionary(PlistValue(true), PlistValue(true)), SessionState::inactive},
        {dictionary(PlistValue(false), PlistValue(false)), SessionState::inactive},
    };
    for (const auto& [entries, expected] : cases) {
        source.install(entries);
        EXPECT_EQ(monitor->sessionState(), expected) << (entries ? entries->debugDescription() : "none");
        // The static read takes the source itself and needs no monitor; both ways must agree.
        EXPECT_EQ(SessionMonitor::currentSessionState(source), expected);
    }
}

TEST_F(SessionMonitorTest, ThePollReportsOnlyChanges) {
    source.install(dictionary(PlistValue(true), std::nullopt));
    startMonitor();
    env.runUntilIdle();  // the first tick comes at once
    EXPECT_EQ(states, std::vector{SessionState::active});
    tick();
    tick();
    EXPECT_EQ(states, std::vector{SessionState::active});
    source.install(dictionary(PlistValue(true), PlistValue(true)));  // the screen locks
    tick();
    // The lock entry turns false instead of vanishing. Either reads as active, which is a change
    // from the inactive seen last.
    source.install(dictionary(PlistValue(true), PlistValue(false)));
    tick();
    EXPECT_EQ(states, (std::vector{SessionState::active, SessionState::inactive, SessionState::active}));
}

TEST_F(SessionMonitorTest, AnUnknownSessionAtStartIsNotReported) {
    startMonitor();
    // With nothing installed the session reads as unknown, which is no change for the poll. Its
    // first report comes once a known state appears.
    tick();
    EXPECT_TRUE(states.empty());
}

TEST_F(SessionMonitorTest, WorkspaceNoticesReportWithoutTouchingWhatThePollSaw) {
    source.install(dictionary(PlistValue(false), std::nullopt));
    startMonitor();
    env.runUntilIdle();
    // The dictionary says inactive throughout, so the three states that follow can only come from
    // the notices.
    post(session::kWorkspaceSessionDidBecomeActiveNotification);
    post(session::kWorkspaceSessionDidResignActiveNotification);
    post(session::kWorkspaceWillPowerOffNotification);
    tick();  // the poll still saw inactive last, so it says nothing
    EXPECT_EQ(states, (std::vector{SessionState::inactive, SessionState::active, SessionState::inactive,
                                   SessionState::loggingOut}));
    // Switching away: the notice and the poll both tell.
    source.install(dictionary(PlistValue(true), std::nullopt));
    post(session::kWorkspaceSessionDidBecomeActiveNotification);
    tick();
    // Four earlier entries, one from the notice and one from the poll, which had still seen
    // inactive last. A callback must therefore cope with the same state twice in a row.
    EXPECT_EQ(states.size(), 6u);
    EXPECT_EQ(states[4], SessionState::active);
    EXPECT_EQ(states[5], SessionState::active);
}

TEST_F(SessionMonitorTest, StartTwiceAndStopTwiceAreRefusedAndChangeNothing) {
    startMonitor();
    // Were this null callback taken over, the reports below would go missing.
    EXPECT_EQ(failureMessage(monitor->start(nullptr)), "Invalid state: started #0");
    // The first poll also runs here and finds nothing installed, so it stays silent: loggingOut
    // comes first, and active only with the tick.
    post(session::kWorkspaceWillPowerOffNotification);
    source.install(dictionary(PlistValue(true), std::nullopt));
    tick();
    // The first start's observers and timer still serve, once each.
    EXPECT_EQ(states, (std::vector{SessionState::loggingOut, SessionState::active}));
    env.run(monitor->stop());
    EXPECT_EQ(failureMessage(monitor->stop()), "Invalid state: stopped #0");
}

TEST_F(SessionMonitorTest, EventsAfterStopAreIgnoredAndARestartRemembersTheLastState) {
    source.install(dictionary(PlistValue(true), std::nullopt));
    startMonitor();
    env.runUntilIdle();
    env.run(monitor->stop());
    // A notice and a due poll are both tried, as the stop has to end the two routes.
    post(session::kWorkspaceSessionDidResignActiveNotification);
    tick();
    EXPECT_EQ(states, std::vector{SessionState::active});
    EXPECT_EQ(env.clock().pendingTimerCount(), 0u);  // the poll timer is gone

    startMonitor();  // nothing changed: the poll stays silent
    // The poll made at once after the restart and this one both see active. Had the stop cleared
    // the remembered state, active would be reported a second time.
    tick();
    EXPECT_EQ(states, std::vector{SessionState::active});
    source.install(dictionary(PlistValue(false), std::nullopt));
    tick();
    EXPECT_EQ(states, (std::vector{SessionState::active, SessionState::inactive}));
}

TEST_F(SessionMonitorTest, DestroyingAStartedMonitorStopsIt) {
    source.install(dictionary(PlistValue(true), std::nullopt));
    startMonitor();
    env.runUntilIdle();
    std::weak_ptr<SessionMonitor> weak = monitor;
    monitor.reset();
    EXPECT_TRUE(weak.expired());  // neither the observers nor the timer keep it
    post(session::kWorkspaceWillPowerOffNotification);
    // A changed dictionary gives a poll that outlived the monitor something to report, and the
    // tick gives it the time to do so.
    source.install(dictionary(PlistValue(false), std::nullopt));
    tick();
    EXPECT_EQ(states, std::vector{SessionState::active});
    EXPECT_EQ(env.clock().pendingTimerCount(), 0u);
    EXPECT_TRUE(env.diagnostics().empty());
}

// The session followed from a login manager on a private bus (the test plays logind).
TEST(SessionMonitorLogindTest, ALockSignalMakesTheSessionInactive) {
    session::testing::PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << "no private D-Bus for this test: " << bus.failure();
    std::string failure;
    auto logind = session::testing::FakeLogind::start(bus.address(), true, false, &failure);
    ASSERT_TRUE(logind) << failure;

    rt::TaskEnvironment env;
    session::SessionSource source;
    ASSERT_TRUE(source.attachLogind({bus.address(), ""}, &failure)) << failure;
    auto monitor = SessionMonitor::create(source);
    std::vector<SessionState> states;
    env.run(monitor->start([&](SessionState state) { states.push_back(state); }));
    // Lets the first poll report active before the lock, so that the list shows the change and not
    // just its outcome.
    env.runUntilIdle();
    EXPECT_EQ(states, std::vector{SessionState::active});

    logind->setLocked(true);
    // The bus's thread updates the dictionary; wait for it (bounded), then let the poll see it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Asking the monitor directly reports nothing and leaves the poll's memory alone, so the
    // change is still there for the poll to find.
    while (monitor->sessionState() != SessionState::inactive && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    env.advance(SessionMonitor::kPollInterval);
    EXPECT_EQ(states, (std::vector{SessionState::active, SessionState::inactive}));
    // The callback refers to the local list, which is declared after the monitor and goes first,
    // so the monitor is stopped while the list still exists.
    env.run(monitor->stop());
}

}  // namespace
