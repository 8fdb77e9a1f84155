/*
 * Feeds the power monitor with made-up platform tables and checks what it answers and reports.
 * Small helpers build a table, a test installs it in the fixture's sources, and the monitor
 * created on those same sources is either asked directly or started and sent changes and workspace
 * notices. Its callbacks append to the fixture's two vectors, and since events are queued, a test
 * runs the task environment until idle before comparing them. Start and stop are tasks, so they
 * too need the environment to run. The last test reads the real machine instead.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Common/Monitors/PowerMonitor.h"
#include "Platform/runtime/TaskEnvironment.h"

namespace {

using platform::PlistValue;
using platform::power::PowerTable;
using PowerMethod = PowerMonitor::PowerMethod;
using PowerState = PowerMonitor::PowerState;

// An absent capacity leaves the key out altogether, which is a different case from a capacity of
// the wrong kind. Taking a PlistValue rather than a number lets a test build both.
PlistValue source(const char* state, std::optional<PlistValue> capacity = std::nullopt) {
    PlistValue::Dictionary description{{"Power Source State", PlistValue(state)}};
    if (capacity) description["Current Capacity"] = *capacity;
    return PlistValue(description);
}

// The snapshot is an empty dictionary because it only has to be present: without one the list is
// not used at all, as the "no snapshot" case shows.
PowerTable withSources(PlistValue::Array list) {
    PowerTable table;
    table.powerSourcesInfo = PlistValue(PlistValue::Dictionary{});
    table.powerSourcesList = PlistValue(std::move(list));
    return table;
}

// An empty argument still yields an IOPowerManagement dictionary, which reads as unknown. That
// differs from an entry of another kind, for which powerState() throws error 2.
PowerTable withRootDomain(PlistValue::Dictionary management) {
    PowerTable table;
    table.rootDomainProperties =
        PlistValue(PlistValue::Dictionary{{"IOPowerManagement", PlistValue(management)}});
    return table;
}

class PowerMonitorTest : public ::testing::Test {
  protected:
    // Comes back once the start task has finished, so an event posted on the next line finds the
    // observers in place.
    void startMonitor() {
        env.run(monitor->start([this](PowerMethod method) { methods.push_back(method); },
                               [this](PowerState state) { states.push_back(state); }));
    }

    // Posting only queues the delivery. Running until idle makes its effect visible to the
    // caller's next line.
    void postWorkspace(const char* name) {
        sources.workspaceCenter().post(platform::Notification{name, nullptr, {}});
        env.runUntilIdle();
    }

    // Gives the monitor's error as one text, such as "Invalid state: started #5", so that message
    // and code are compared together. An exception of another type passes through and fails the
    // test.
    template <typename T>
    static std::string failureMessage(rt::TaskEnvironment& env, rt::Task<T> task) {
        try {
            env.run(std::move(task));
        } catch (const PowerMonitor::Error& error) {
            return error.errorMessage() + " #" + std::to_string(error.errorCode());
        }
        return "no error";
    }

    rt::TaskEnvironment env;
    // The monitor is initialised from the sources, so they have to be declared first. Members go
    // in reverse order, which also releases the monitor before the sources and the environment.
    platform::power::PowerSources sources;
    std::shared_ptr<PowerMonitor> monitor = PowerMonitor::create(sources);
    std::vector<PowerMethod> methods;
    std::vector<PowerState> states;
};

TEST_F(PowerMonitorTest, CurrentPowerMethodFollowsTheRemainingTimeEstimate) {
    // An estimate of -2 reads as mains and -1 as unknown, while zero and above read as battery
    // with no charge given. The 0.0 case pins that boundary.
    const std::pair<double, PowerMethod> cases[] = {{-2.0, PowerMethod::ac()},
                                                    {-1.0, PowerMethod::unknown()},
                                                    {3600.0, PowerMethod::battery()},
                                                    {0.0, PowerMethod::battery()}};
    for (const auto& [estimate, expected] : cases) {
        PowerTable table;
        table.timeRemainingEstimate = estimate;
        // The table is replaced under the same monitor, so each answer has to come from a fresh
        // read and not from the case before.
        sources.install(table);
        EXPECT_EQ(monitor->currentPowerMethod(), expected) << estimate;
    }
}

TEST_F(PowerMonitorTest, PowerSourceInfoIsDecidedByTheFirstSourceOnMainsOrBattery) {
    struct Case {
        const char* what;
        PowerTable table;
        PowerMethod expected;
    };
    PowerTable noList;
    // Starting from withSources() keeps the snapshot in place, so the unknown can only come from
    // the list being a text.
    PowerTable notAList = withSources({});
    notAList.powerSourcesList = PlistValue("sources");
    // The list names a mains source on purpose: read without the snapshot check, it would give
    // ac() and not the expected unknown.
    PowerTable noSnapshot = withSources({source("AC Power")});
    noSnapshot.powerSourcesInfo.reset();
    // The first source in a known state ends the search: a battery without charge followed by
    // mains gives battery(), not ac(). In the skipping case the number 7, the entry whose state is
    // 1 and "Off Line" are passed over, and the fourth entry gives ac(). A charge that is the text
    // "76" is dropped, yet its source still counts as a battery.
    const Case cases[] = {
        {"no source list", noList, PowerMethod::unknown()},
        {"no snapshot", noSnapshot, PowerMethod::unknown()},
        {"list of another kind", notAList, PowerMethod::unknown()},
        {"empty list", withSources({}), PowerMethod::unknown()},
        {"mains", withSources({source("AC Power")}), PowerMethod::ac()},
        {"battery with charge", withSources({source("Battery Power", PlistValue(76))}),
         PowerMethod::battery(76)},
        {"battery, charge not an integer", withSources({source("Battery Power", PlistValue("76"))}),
         PowerMethod::battery()},
        {"battery without charge first, then mains",
         withSources({source("Battery Power"), source("AC Power")}), PowerMethod::battery()},
        {"malformed and other states skipped",
         withSources({PlistValue(7),
                      PlistValue(PlistValue::Dictionary{{"Power Source State", PlistValue(1)}}),
                      source("Off Line"), source("AC Power")}),
         PowerMethod::ac()},
        {"only other states", withSources({source("Off Line")}), PowerMethod::unknown()},
    };
    for (const Case& c : cases) {
        sources.install(c.table);
        EXPECT_EQ(monitor->powerSourceInfo(), c.expected) << c.what;
    }
}

TEST_F(PowerMonitorTest, PowerStateCombinesCurrentPowerStateAndSystemState) {
    struct Case {
        PlistValue::Dictionary management;
        PowerState expected;
    };
    // A SystemState text that is recognised wins over the number: 4 with "sleep" gives suspended,
    // and 1 with "wake" gives normal. "Sleep" with a capital or a SystemState of 3 is not
    // recognised, so CurrentPowerState decides, giving normal for 4 and shutdown for 0. The number
    // has to be an integer, hence unknown for 4.0.
    const Case cases[] = {
        {{{"CurrentPowerState", PlistValue(0)}}, PowerState::shutdown},
        {{{"CurrentPowerState", PlistValue(2)}}, PowerState::suspended},
        {{{"CurrentPowerState", PlistValue(4)}}, PowerState::normal},
        {{{"CurrentPowerState", PlistValue(7)}}, PowerState::unknown},
        {{{"CurrentPowerState", PlistValue(4.0)}}, PowerState::unknown},
        {{}, PowerState::unknown},
        {{{"CurrentPowerState", PlistValue(4)}, {"SystemState", PlistValue("sleep")}}, PowerState::suspended},
        {{{"SystemState", PlistValue("off")}}, PowerState::shutdown},
        {{{"CurrentPowerState", PlistValue(1)}, {"SystemState", PlistValue("wake")}}, PowerState::normal},
        {{{"CurrentPowerState", PlistValue(4)}, {"SystemState", PlistValue("Sleep")}}, PowerState::normal},
        {{{"CurrentPowerState", PlistValue(0)}, {"SystemState", PlistValue(3)}}, PowerState::shutdown},
    };
    for (const Case& c : cases) {
        sources.install(withRootDomain(c.management));
        // The cases carry no names, so the dictionary itself is printed to tell which one failed.
        EXPECT_EQ(monitor->powerState(), c.expected) << PlistValue(c.management).debugDescription();
    }
}

TEST_F(PowerMonitorTest, PowerStateFailuresNameTheMissingPiece) {
    PowerTable noService;
    noService.rootDomainAvailable = false;
    // The properties are otherwise readable and would give unknown, so the error has to come from
    // the return code.
    PowerTable badReturn = withRootDomain({});
    badReturn.registryReturnCode = -536870212;
    // A default table has a root domain but no properties, and reading its state throws. A test
    // that asks for a state must install a table first.
    PowerTable noProperties;
    PowerTable noManagement = withRootDomain({});
    noManagement.rootDomainProperties =
        PlistValue(PlistValue::Dictionary{{"IOPowerManagement", PlistValue(1)}});
    const std::pair<PowerTable, std::string> cases[] = {
        {noService, "IO service is unavailable. #6"},
        {badReturn, "Failed to retrieve I/O registry properties (return code: -536870212). #3"},
        {noProperties, "Failed to get I/O registry properties. #1"},
        {noManagement, "Failed to get power management properties. #2"},
    };
    for (const auto& [table, expected] : cases) {
        sources.install(table);
        try {
            monitor->powerState();
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << expected;
        } catch (const PowerMonitor::Error& error) {
            EXPECT_EQ(error.errorMessage() + " #" + std::to_string(error.errorCode()), expected);
            EXPECT_EQ(error.errorDomain(), "Error");
        }
    }
}

TEST_F(PowerMonitorTest, WorkspaceNoticesBecomePowerStates) {
    startMonitor();
    // No table is installed, and a root domain read would fail. The three states therefore come
    // from the notices themselves.
    postWorkspace(platform::power::kWorkspaceWillSleepNotification);
    postWorkspace(platform::power::kWorkspaceDidWakeNotification);
    postWorkspace(platform::power::kWorkspaceWillPowerOffNotification);
    EXPECT_EQ(states, (std::vector{PowerState::suspended, PowerState::normal, PowerState::shutdown}));
}

TEST_F(PowerMonitorTest, PowerSourceAndRootDomainChangesReachTheCallbacks) {
    startMonitor();
    sources.changePowerSources(withSources({source("Battery Power", PlistValue(40))}));
    // Running until idle here keeps the battery table in force while its own change is handled,
    // before the mains table replaces it.
    env.runUntilIdle();
    sources.changePowerSources(withSources({source("AC Power")}));
    env.runUntilIdle();
    EXPECT_EQ(methods, (std::vector{PowerMethod::battery(40), PowerMethod::ac()}));

    sources.changeRootDomain(withRootDomain({{"SystemState", PlistValue("sleep")}}));
    env.runUntilIdle();
    PowerTable broken;
    // Asked directly, powerState() throws error 6 for such a table. A change notice has no caller
    // to throw to, so the failure reaches the callback as a state.
    broken.rootDomainAvailable = false;
    sources.changeRootDomain(broken);  // a failing read reports unknown
    env.runUntilIdle();
    EXPECT_EQ(states, (std::vector{PowerState::suspended, PowerState::unknown}));
}

TEST_F(PowerMonitorTest, StartTwiceAndStopTwiceAreRefusedAndChangeNothing) {
    startMonitor();
    // The refused start brings null callbacks. Had they replaced the first pair, the sleep notice
    // below would add nothing to the list.
    EXPECT_EQ(failureMessage(env, monitor->start(nullptr, nullptr)), "Invalid state: started #5");
    postWorkspace(platform::power::kWorkspaceWillSleepNotification);
    EXPECT_EQ(states, std::vector{PowerState::suspended});  // the first callbacks still serve

    env.run(monitor->stop());
    // Both refusals share code 5; only the text tells which state the monitor was in.
    EXPECT_EQ(failureMessage(env, monitor->stop()), "Invalid state: stopped #5");
}

TEST_F(PowerMonitorTest, EventsAfterStopCallNothingAndRestartObservesAgain) {
    startMonitor();
    env.run(monitor->stop());
    postWorkspace(platform::power::kWorkspaceWillSleepNotification);
    // Notices and power source changes reach the monitor by different routes, so each is tried
    // after the stop.
    sources.changePowerSources(withSources({source("AC Power")}));
    env.runUntilIdle();
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(methods.empty());

    startMonitor();
    postWorkspace(platform::power::kWorkspaceWillSleepNotification);
    sources.changePowerSources(withSources({source("AC Power")}));
    env.runUntilIdle();
    EXPECT_EQ(states, std::vector{PowerState::suspended});  // one observer each, not two
    EXPECT_EQ(methods, std::vector{PowerMethod::ac()});
}

TEST_F(PowerMonitorTest, FailedStartRollsBackAndLeavesTheMonitorStopped) {
    struct Case {
        // Lambdas without captures convert to this pointer. Each sets a single flag in a table
        // that is otherwise good, so the expected error belongs to that one step.
        void (*breakStep)(PowerTable&);
        std::string expected;
    };
    const Case cases[] = {
        {[](PowerTable& t) { t.powerSourceNotificationUnavailable = true; },
         "Run loop source creation failed. #7"},
        {[](PowerTable& t) { t.notificationPortUnavailable = true; },
         "Failed to create notification port. #0"},
        {[](PowerTable& t) { t.portRunLoopSourceUnavailable = true; }, "Run loop source creation failed. #7"},
        {[](PowerTable& t) { t.matchingDictionaryUnavailable = true; },
         "Failed to retrieve service dictionary. #4"},
    };
    for (const Case& c : cases) {
        PowerTable table = withSources({source("AC Power")});
        c.breakStep(table);
        sources.install(table);
        EXPECT_EQ(failureMessage(env, monitor->start([this](PowerMethod m) { methods.push_back(m); },
                                                     [this](PowerState s) { states.push_back(s); })),
                  c.expected);
        // The table holds a mains source, so an observer left over from the half-done start would
        // have a method to report here, and one left on the workspace a state.
        sources.changePowerSources(table);
        postWorkspace(platform::power::kWorkspaceWillSleepNotification);
        EXPECT_TRUE(methods.empty()) << c.expected;
        EXPECT_TRUE(states.empty()) << c.expected;
        // The refusal shows that the failed start ended in the stopped state, which is also what
        // lets the next case start the same monitor.
        EXPECT_EQ(failureMessage(env, monitor->stop()), "Invalid state: stopped #5");
    }
    // Replaces the last broken table, whose flag would make this start fail too.
    sources.install(PowerTable{});
    startMonitor();  // nothing left behind keeps a later start from working
}

TEST_F(PowerMonitorTest, DestroyingAStartedMonitorStopsItAndNoCallbackRunsAfterwards) {
    startMonitor();
    std::weak_ptr<PowerMonitor> weak = monitor;
    // Drops the only strong reference the test holds. An observer that owned the monitor would
    // keep it alive and fail the next check.
    monitor.reset();
    EXPECT_TRUE(weak.expired());  // nothing the platform holds keeps it alive
    // One event of each kind goes through sources that are still alive. An observer that outlived
    // the monitor would leave a trace in one of the lists or in the diagnostics.
    postWorkspace(platform::power::kWorkspaceWillSleepNotification);
    sources.changePowerSources(withSources({source("AC Power")}));
    sources.changeRootDomain(withRootDomain({{"SystemState", PlistValue("on")}}));
    env.runUntilIdle();
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(methods.empty());
    EXPECT_TRUE(env.diagnostics().empty());
}

TEST_F(PowerMonitorTest, EventQueuedBeforeDestructionRunsBeforeTheMonitorGoes) {
    startMonitor();
    // Posted directly, since postWorkspace() would run the event at once and leave nothing queued
    // when the monitor is released.
    sources.workspaceCenter().post(
        platform::Notification{platform::power::kWorkspaceDidWakeNotification, nullptr, {}});
    std::weak_ptr<PowerMonitor> weak = monitor;
    monitor.reset();
    EXPECT_FALSE(weak.expired());  // the event's task holds it
    env.runUntilIdle();
    EXPECT_EQ(states, std::vector{PowerState::normal});
    // With the task finished its reference is gone, and the monitor goes without any call to
    // stop().
    EXPECT_TRUE(weak.expired());
}

// Case and surrounding spaces count. That is why "Sleep" in the power state cases above falls back
// to the number.
TEST(PowerMonitorSystemStateTest, RawValuesMatchExactly) {
    EXPECT_EQ(IOPMrootDomain::systemStateFromRawValue("suspended"), IOPMrootDomain::SystemState::suspended);
    EXPECT_EQ(IOPMrootDomain::systemStateFromRawValue("shutdown"), IOPMrootDomain::SystemState::shutdown);
    EXPECT_FALSE(IOPMrootDomain::systemStateFromRawValue("Sleep"));
    EXPECT_FALSE(IOPMrootDomain::systemStateFromRawValue("sleep "));
    EXPECT_FALSE(IOPMrootDomain::systemStateFromRawValue(""));
}

}  // namespace

// Reading the state is a plain call, so it needs neither start() nor a task environment.
TEST(PowerMonitorOnThisMachineTest, ARunningSystemIsInTheNormalState) {
    // The machine's own sources, before any sleep announcement: a running system has a root domain.
    EXPECT_EQ(PowerMonitor::create()->powerState(), PowerState::normal);
}
