// Which command a hot-key action sends to the main application, which deep link it opens instead, or which
// line it logs, over the connection (none, or main-app-stub connected), the known state and the recorder's
// state. The launches are recorded in place of the model's launch operation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "MenuBarApp/tests/RemoteControlTestSupport.h"

using rctest::stateWith;
using Recorder = RemoteControlState::ScreenRecorderState;
using WebApp::WebAppType;

namespace {

using Items = std::vector<platform::UrlQueryItem>;

// One press of a hot key and everything it may cause. The check compares all three outputs, so an
// empty command, launch or logs field asserts that nothing of that kind happened. In the table a
// bare {} means no value for command and launch, and an empty list for logs.
struct Row {
    HotKeyAction action;
    bool connected;
    // No state at all differs from a state without a recorder state, which is stateWith({},
    // std::nullopt). The table covers both, and the recorder toggle ignores the key in either
    // case.
    std::optional<RemoteControlState> state;
    std::optional<std::string> command;  // sent to the main application
    std::optional<Items> launch;         // the recorder's deep link, with these query items
    std::vector<std::string> logs;       // every line, in order
};

const std::string kNoProxy = "Vistrel proxy is unavailable.";
const std::string kNotToggleable =
    "Ignoring start / stop recording hotkey: Recorder is not in a toggleable state.";
// Items are compared in order, so the links for a target must list this record item first and the
// target second.
const Items kRecord{{"record", "true"}};

// The two flags tell whether a connection and a recorder state were there. For example,
// routing("record-screen", false, true) gives "Routing record-screen hotkey through URL fallback
// (proxy: false, screenRecorderState: true)."
std::string routing(const std::string& name, bool proxy, bool recorder) {
    return "Routing " + name + " hotkey through URL fallback (proxy: " + (proxy ? "true" : "false") +
           ", screenRecorderState: " + (recorder ? "true" : "false") + ").";
}

// The same line is expected with no connection and with a connection whose state lacks the camera
// web app, so a row using it does not tell the two causes apart.
std::string skip(const std::string& what) {
    return "Skipping " + what + " because Vistrel is not running or camera web app is not active.";
}

// The connected flag decides which of the two table tests runs a row. The toggle's recorder check
// comes before the connection is looked at: without a connection, ready logs kNoProxy and opens
// kRecord, while idle logs kNotToggleable alone. Target commands with a connection are sent in
// ready or idle, ignored in countdown, recording or processing, and turned into a link when no
// recorder state is known.
std::vector<Row> rows() {
    // It carries no recorder state, so the rows that use it also show that the camera commands do
    // not depend on one.
    const auto camera = stateWith({WebAppType::camera}, std::nullopt);
    return {
        // Without a connection.
        {HotKeyAction::toggleScreenRecorder, false, stateWith({}, Recorder::ready), {}, kRecord, {kNoProxy}},
        {HotKeyAction::toggleScreenRecorder, false, stateWith({}, Recorder::idle), {}, {}, {kNotToggleable}},
        {HotKeyAction::toggleScreenRecorder, false, std::nullopt, {}, {}, {kNotToggleable}},
        {HotKeyAction::recordCamera,
         false,
         std::nullopt,
         {},
         Items{{"record", "true"}, {"cameraonly", "true"}},
         {kNoProxy, routing("record-camera", false, false)}},
        {HotKeyAction::recordScreen,
         false,
         stateWith({}, Recorder::idle),
         {},
         Items{{"record", "true"}, {"screen", "true"}},
         {kNoProxy, routing("record-screen", false, true)}},
        {HotKeyAction::toggleLook, false, camera, {}, {}, {kNoProxy, skip("toggling look")}},
        // With the main application connected.
        {HotKeyAction::toggleScreenRecorder,
         true,
         stateWith({}, Recorder::ready),
         "toggleScreenRecorder",
         {},
         {}},
        {HotKeyAction::toggleScreenRecorder,
         true,
         stateWith({}, Recorder::countdown),
         "toggleScreenRecorder",
         {},
         {}},
        {HotKeyAction::toggleScreenRecorder,
         true,
         stateWith({}, Recorder::recording),
         "toggleScreenRecorder",
         {},
         {}},
        {HotKeyAction::toggleScreenRecorder,
         true,
         stateWith({}, Recorder::processing),
         {},
         {},
         {kNotToggleable}},
        {HotKeyAction::toggleScreenRecorder, true, stateWith({}, std::nullopt), {}, {}, {kNotToggleable}},
        {HotKeyAction::recordArea,
         true,
         stateWith({}, Recorder::recording),
         {},
         {},
         {"Ignoring record-area hotkey: Recorder state recording does not allow target selection."}},
        {HotKeyAction::recordCamera,
         true,
         stateWith({}, Recorder::countdown),
         {},
         {},
         {"Ignoring record-camera hotkey: Recorder state countdown does not allow target selection."}},
        {HotKeyAction::recordScreen,
         true,
         stateWith({}, Recorder::processing),
         {},
         {},
         {"Ignoring record-screen hotkey: Recorder state processing does not allow target selection."}},
        {HotKeyAction::recordWindow, true, stateWith({}, Recorder::ready), "recordWindow", {}, {}},
        {HotKeyAction::recordScreen, true, stateWith({}, Recorder::idle), "recordScreen", {}, {}},
        {HotKeyAction::recordWindow,
         true,
         stateWith({WebAppType::camera}, std::nullopt),
         {},
         Items{{"record", "true"}, {"window", "true"}},
         {routing("record-window", true, false)}},
        {HotKeyAction::recordArea,
         true,
         std::nullopt,
         {},
         Items{{"record", "true"}, {"area", "true"}},
         {routing("record-area", true, false)}},
        {HotKeyAction::toggleLook,
         true,
         stateWith({WebAppType::creator}, Recorder::idle),
         {},
         {},
         {skip("toggling look")}},
        {HotKeyAction::toggleLook, true, camera, "toggleLook", {}, {}},
        {HotKeyAction::toggleAway,
         true,
         stateWith({WebAppType::creator, WebAppType::camera}, std::nullopt),
         "toggleAway",
         {},
         {}},
        {HotKeyAction::toggleNameTag, true, camera, "toggleNameTag", {}, {}},
        {HotKeyAction::toggleFilter, true, camera, "toggleFilter", {}, {}},
        {HotKeyAction::toggleFilter,
         true,
         stateWith({WebAppType::screenRecorder}, Recorder::ready),
         {},
         {},
         {skip("toggling filter")}},
        {HotKeyAction::searchVisuals, true, camera, "searchVisuals", {}, {}},
        {HotKeyAction::searchVisuals, true, std::nullopt, {}, {}, {skip("Visuals search")}},
        {HotKeyAction::toggleAway, true, stateWith({}, std::nullopt), {}, {}, {skip("toggling away mode")}},
        {HotKeyAction::toggleNameTag, true, std::nullopt, {}, {}, {skip("toggling name tag")}},
    };
}

class RemoteControlCommandTest : public rctest::RemoteControlFixture {
  protected:
    // A null stub stands for no connection, in which case the list of commands stays empty and a
    // row that expects one fails.
    void check(const Row& row, rctest::Stub* stub) {
        SCOPED_TRACE(row.action.rawValue() + (row.connected ? " connected" : " not connected") +
                     (row.state ? " state " + row.state->json() : " no state"));
        // The state is set before the records are cleared, so that neither lines caused by setting
        // it nor leftovers of the previous row count towards this one.
        link_->setRemoteControlState(row.state);
        logger_.clear();
        launches_.clear();
        link_->executeHotKeyAction(row.action);  // as the processor calls it, from its own executor
        env_.runUntilIdle();
        std::vector<std::string> commands;
        if (stub) {
            commands = commandsUntilPing(*stub);
        } else {
            env_.runUntilIdle();
        }
        // The optional becomes a list of one or none, so a command sent twice fails just as a
        // missing one does. The launches are compared the same way.
        EXPECT_EQ(commands,
                  row.command ? std::vector<std::string>{*row.command} : std::vector<std::string>{});
        EXPECT_EQ(launches_, row.launch ? std::vector<Items>{*row.launch} : std::vector<Items>{});
        EXPECT_EQ(logger_.texts(), row.logs);
        // Ignored and skipped keys are ordinary outcomes here, so even their lines must stay at
        // info level.
        for (const auto& line : logger_.lines()) EXPECT_EQ(line.level, LogLevel::info) << line.text;
    }
};

TEST_F(RemoteControlCommandTest, WithoutConnectionRecordCommandsOpenTheRecorderAndOthersSkip) {
    for (const auto& row : rows()) {
        if (!row.connected) check(row, nullptr);
    }
}

TEST_F(RemoteControlCommandTest, WithTheMainApplicationConnectedCommandsFollowTheState) {
    auto& stub = startStub({"--no-handler"});
    // Without a served connection the record commands would take the link instead of being sent,
    // and the connected rows would fail for the wrong reason.
    ASSERT_TRUE(waitUntilServed(stub));
    for (const auto& row : rows()) {
        if (row.connected) check(row, &stub);
    }
}

TEST_F(RemoteControlCommandTest, ConnectionLostSinceTheStateArrivedOpensTheRecorderLink) {
    auto& stub = startStub({"--no-handler"});
    ASSERT_TRUE(waitUntilServed(stub)) << testing::PrintToString(logger_.texts());
    stub.kill();
    ASSERT_TRUE(waitForLog("Connection was invalidated."));
    // The lost connection starts a fetch that finds nobody and clears the state. Waiting for its
    // line keeps that late clearing from wiping out the recording state which the check sets next.
    ASSERT_TRUE(env_.runUntil([&] { return logger_.count("Vistrel state is unavailable.") == 1; }));
    // The state the main application reported before it went is still what the model saw last.
    check({HotKeyAction::toggleScreenRecorder,
           false,
           stateWith({}, Recorder::recording),
           {},
           kRecord,
           {kNoProxy}},
          nullptr);
}

// The menus run an action's command on the same road as its hot key (the route table), so both give the same
// launch and lines; only the recorder toggle's hot key is first checked against the recorder state.
TEST_F(RemoteControlCommandTest, AMenuCommandTakesTheRoadOfItsHotKey) {
    // With idle and no connection every action logs something: the toggle is refused, the target
    // commands fall back to a link, and the camera commands are skipped.
    link_->setRemoteControlState(stateWith({}, Recorder::idle));
    for (const HotKeyAction action : HotKeyAction::allCases()) {
        SCOPED_TRACE(action.rawValue());
        logger_.clear();
        launches_.clear();
        link_->executeHotKeyAction(action);
        env_.runUntilIdle();
        // Copies are needed, because both records are cleared before the menu's run.
        const auto hotKeyLines = logger_.texts();
        const auto hotKeyLaunches = launches_;
        logger_.clear();
        launches_.clear();
        link_->runCommand(action);
        env_.runUntilIdle();
        // Idle is where the two roads part: the hot key stops at the recorder check, while the
        // menu command goes on to the missing connection and opens the plain recorder link.
        if (action == HotKeyAction::toggleScreenRecorder) {
            EXPECT_EQ(hotKeyLines, std::vector<std::string>{kNotToggleable});
            EXPECT_TRUE(hotKeyLaunches.empty());
            EXPECT_EQ(logger_.texts(), std::vector<std::string>{kNoProxy});
            EXPECT_EQ(launches_, std::vector<Items>{kRecord});
        } else {
            // Guards the comparison below, which two empty lists would also satisfy.
            EXPECT_FALSE(hotKeyLines.empty());
            EXPECT_EQ(logger_.texts(), hotKeyLines);
            EXPECT_EQ(launches_, hotKeyLaunches);
        }
    }
}

// Needs no link or connection, since it reads the route table alone. Going through allCases means
// a new action is covered at once, and two routes swapped by mistake fail, as toggleLook must give
// "toggleLook".
TEST(RemoteControlRoutes, EveryActionSendsTheCommandOfItsName) {
    for (const HotKeyAction action : HotKeyAction::allCases()) {
        EXPECT_EQ(RemoteControlledBase::selector(RemoteControlRoutes::of(action).command), action.rawValue());
    }
}

}  // namespace
