// Browser state reaching window.vUrirev through the dispatcher: the stored state, the records, the
// objects of every live context and the page callbacks of what changed, in their order; reports
// that run callbacks; and reports whose argument is not a dictionary.
#include <gmock/gmock.h>

#include "Helper/tests/VoveveFixture.h"
#include "Platform/cef/CefV8Embedder.h"
#include "Platform/cef/testing/LogCapture.h"

namespace {

using ::testing::ElementsAre;
using voveve_testing::Json;
using voveve_testing::VoveveFixture;

// These starting values decide what counts as a change later: the virtual camera state is 1, the
// main window is shown, and the power record reads as AC, Normal and Locked. A report repeating
// them runs no change callback, so changing a number here can quietly empty the expectations
// below.
constexpr const char* kInitialState = R"({
  "appCapabilities": {"camera": {"authorization": {"rawState": 0}}, "microphone": {"authorization": {"rawState": 0}},
                      "supportsOverlayRotate": false},
  "appWindows": {"mainAppWindow": {"isHidden": false}},
  "virtualCamera": {"state": {"rawState": 1, "description": "Not installed"}, "clients": [], "clientsKnown": false},
  "powerMonitor": {"powerMethod": 1, "powerState": 2, "lockState": 1},
  "titlebar": {"appMode": 0}
})";

// Four contexts: the main frame's and a sub-frame's (live), one released through the renderer
// (the dispatcher was told) and one destroyed whose release has not been told yet.
class VoveveUpdates : public VoveveFixture {
 protected:
  // Start comes first because the frames are added to the renderer it sets up. Each context then
  // gets its own `calls` array, since a callback pushes into the global of the context that
  // created it.
  void SetUp() override {
    Start(kInitialState);
    child_ = AddFrame("child");
    released_ = AddFrame("released");
    destroyed_ = AddFrame("destroyed");
    for (const auto& frame : {main_, child_, released_, destroyed_})
      Run(frame, "globalThis.calls = [];");
  }

  // The destroyed frame's context goes away without its release reaching the dispatcher.
  void DestroyWithoutRelease() { cef_embedder::ReleaseV8Context(destroyed_->GetV8Context()); }
  // Going through the renderer is what tells the dispatcher, so this frame's object leaves the
  // count at once, unlike the destroyed frame's.
  void ReleaseReleased() { renderer_->ReleaseContext(released_); }

  // Registers a callback that records its name and arguments into `calls`.
  void Register(const FramePtr& frame, const std::string& setter, const std::string& tag) {
    // The spread keeps the exact argument list: a callback run without arguments leaves ["tag"],
    // one run with a list leaves ["tag",[...]]. The tag is pasted between single quotes, so it
    // must not contain one.
    Run(frame, setter + "(function(...a) { calls.push(['" + tag + "', ...a]); });");
  }

  FramePtr child_, released_, destroyed_;
};

// Follows one report through everything it touches. The callbacks are registered before the
// context is destroyed, so the dispatcher still holds callbacks of a dead context when the report
// arrives.
TEST_F(VoveveUpdates, RoadOfOneStateUpdate) {
  for (const auto& frame : {main_, child_, destroyed_}) {
    Register(frame, "vUrirev.virtualCamera.setStateChangeCallback", "state");
    Register(frame, "vUrirev.virtualCamera.setClientsChangeCallback", "clients");
  }
  DestroyWithoutRelease();
  ReleaseReleased();
  // Four contexts were made and one was released through the renderer, which leaves main, child
  // and the destroyed one. The dead context still counts here because nothing has announced its
  // end.
  EXPECT_EQ(capabilities().objectCount(), 3u);
  cef_testing::LogCapture log;

  // Both the state (1 to 2) and the client list (empty to two names) differ from the stored ones,
  // so both kinds of callback are due.
  EXPECT_TRUE(Deliver(main_, "reportVirtualCamera",
                      R"({"state": {"rawState": 2, "description": "Installed"}, "clients": ["Zoom", "Meet"],
                          "clientsKnown": true})"));

  // Every live context shows the new values and ran its callbacks: state first, then clients.
  for (const auto& frame : {main_, child_}) {
    // The callback receives a complete state object: additionalInfo is absent from the report and
    // arrives as an empty string.
    EXPECT_EQ(
        Js(frame, "calls"),
        R"([["state",{"additionalInfo":"","description":"Installed","rawState":2}],["clients",["Zoom","Meet"]]])");
    EXPECT_EQ(Js(frame,
                 "[vUrirev.virtualCamera.state.rawState, vUrirev.virtualCamera.clients, "
                 "vUrirev.virtualCamera.clientsKnown]"),
              R"([2,["Zoom","Meet"],true])");
  }
  // The destroyed context lost its object and its callbacks were skipped.
  EXPECT_EQ(capabilities().objectCount(), 2u);
  EXPECT_EQ(capabilities().virtualCamera().state.description, "Installed");
  // The stored dictionary holds the entries as the browser reported them, so unlike the object
  // given to callbacks it has no additionalInfo.
  EXPECT_EQ(Json(capabilities().storedState()->GetDictionary("virtualCamera")),
            R"({"clients":["Zoom","Meet"],"clientsKnown":true,"state":{"description":"Installed","rawState":2}})");
  // Passing over the destroyed context is an ordinary event and must not produce a log line.
  EXPECT_TRUE(log.Messages().empty());

  // A context made afterwards starts from the new state.
  auto later = AddFrame("later");
  EXPECT_EQ(Js(later, "vUrirev.virtualCamera.state.description"), R"("Installed")");
}

// Change is judged separately for the state and for the client list, by comparing the report with
// the record left by the previous one.
TEST_F(VoveveUpdates, VirtualCameraCallbacksRunOnlyForWhatChanged) {
  Register(main_, "vUrirev.virtualCamera.setStateChangeCallback", "state");
  Register(main_, "vUrirev.virtualCamera.setClientsChangeCallback", "clients");
  const std::string report = R"({"state": {"rawState": 2}, "clients": ["a", "b"]})";
  Deliver(main_, "reportVirtualCamera", report);
  Deliver(main_, "reportVirtualCamera", report);
  // Two identical reports leave one pair of calls: the first moves the state from 1 to 2 and the
  // list from empty to a, b, and the second finds nothing different.
  EXPECT_EQ(Js(main_, "calls.map(c => c[0])"), R"(["state","clients"])");

  Run(main_, "calls = [];");
  // The same two names in another order count as a changed list, while the repeated state 2 stays
  // silent.
  Deliver(main_, "reportVirtualCamera", R"({"state": {"rawState": 2}, "clients": ["b", "a"]})");
  EXPECT_EQ(Js(main_, "calls"), R"([["clients",["b","a"]]])");

  // Only clientsKnown changes: every object shows it, no callback runs.
  Run(main_, "calls = [];");
  Deliver(main_, "reportVirtualCamera", R"({"state": {"rawState": 2}, "clients": ["b", "a"], "clientsKnown": true})");
  EXPECT_EQ(Js(main_, "calls"), "[]");
  EXPECT_EQ(Js(child_, "vUrirev.virtualCamera.clientsKnown"), "true");
}

// A setter keeps its function through a handle taken during the call: a function nothing in the page
// refers to survives collections and runs on a later report.
TEST_F(VoveveUpdates, ACallbackKeptOnlyByItsSetterSurvivesCollectionsAndRunsLater) {
  // One row per kind of setter: the setter, the report that triggers it and an argument that
  // changes the watched value.
  struct Case {
    const char* setter;
    const char* report;
    const char* argument;
  };
  // Each argument must differ from the initial state or the callback would not be due: state 1 to
  // 2, isHidden false to true, authorization 0 to 3, lock state 1 to 2.
  const Case cases[] = {
      {"vUrirev.virtualCamera.setStateChangeCallback", "reportVirtualCamera", R"({"state": {"rawState": 2}})"},
      {"vUrirev.windows.mainAppWindow.setIsHiddenChangedCallback", "reportAppWindows",
       R"({"mainAppWindow": {"isHidden": true}})"},
      {"vUrirev.capabilities.camera.setAuthorizationChangeCallback", "reportAppCapabilities",
       R"({"camera": {"authorization": {"rawState": 3}}})"},
      {"vUrirev.setLockStateChangedCallback", "reportPowerMonitor", R"({"lockState": 2})"},
  };
  for (const Case& c : cases) {
    Run(main_, "calls = [];");
    Register(main_, c.setter, "kept");
    // Collecting between registration and report is the point of the test. The function was an
    // inline expression, so only the registration can keep it alive until Deliver.
    renderer_->CollectGarbage();
    renderer_->CollectGarbage();
    Deliver(main_, c.report, c.argument);
    EXPECT_EQ(Js(main_, "calls.map(c => c[0])"), R"(["kept"])") << c.setter;
  }
}

TEST_F(VoveveUpdates, AClientsCallbackLearnsAKnownListAtOnce) {
  // The registration alone must not call the function while clientsKnown is false, because an
  // empty list would then look like a real answer.
  Register(main_, "vUrirev.virtualCamera.setClientsChangeCallback", "before");
  EXPECT_EQ(Js(main_, "calls"), "[]");  // the list is not known yet
  Deliver(main_, "reportVirtualCamera", R"({"clients": ["Zoom"], "clientsKnown": true})");
  Run(main_, "calls = [];");
  // Once clientsKnown is true, registering calls the new function immediately with the current
  // list. Callbacks registered earlier, such as the one in the main frame, are not run again.
  Register(child_, "vUrirev.virtualCamera.setClientsChangeCallback", "after");
  EXPECT_EQ(Js(child_, "calls"), R"([["after",["Zoom"]]])");
  EXPECT_EQ(Js(main_, "calls"), "[]");
}

TEST_F(VoveveUpdates, PowerCallbacksRunInOrderBeforeTheRecordChanges) {
  for (const char* setter :
       {"setPowerMethodChangedCallback", "setPowerStateChangedCallback", "setLockStateChangedCallback"}) {
    // Each callback also records powerState as the page sees it at that moment. This shows that
    // all three run while the object still holds the old values.
    Run(main_, std::string("vUrirev.") + setter + "(function(v) { calls.push(['" + setter +
                   "', v, vUrirev.powerMonitor.powerState]); });");
  }
  // Only powerState is given, yet all three callbacks run, because omitted entries fall back to
  // their defaults: AC becomes Unknown, Normal becomes Suspended and Locked becomes Unlocked.
  Deliver(main_, "reportPowerMonitor", R"({"powerState": 1})");
  EXPECT_EQ(Js(main_, "calls"), R"([["setPowerMethodChangedCallback","Unknown","Normal"],)"
                                R"(["setPowerStateChangedCallback","Suspended","Normal"],)"
                                R"(["setLockStateChangedCallback","Unlocked","Normal"]])");
  EXPECT_EQ(Js(main_, "vUrirev.powerMonitor.powerState"), R"("Suspended")");

  Run(main_, "calls = [];");
  // Method and power state now equal the previous report's result, so they stay silent. Lock state
  // 9 has no text of its own, but it differs from Unlocked and is passed on as "Unknown".
  Deliver(main_, "reportPowerMonitor", R"({"powerState": 1, "lockState": 9})");
  EXPECT_EQ(Js(main_, "calls.map(c => c.slice(0, 2))"), R"([["setLockStateChangedCallback","Unknown"]])");
}

TEST_F(VoveveUpdates, HiddenWindowRunsIsHiddenThenWasHidden) {
  // The first callback compares its argument with the object's isHidden. The second spreads its
  // arguments to prove that it is given none.
  Run(main_,
      "vUrirev.windows.mainAppWindow.setIsHiddenChangedCallback("
      "  function(h) { calls.push(['isHidden', h, vUrirev.windows.mainAppWindow.isHidden]); });"
      "vUrirev.setMainAppWindowWasHiddenCallback(function(...a) { calls.push(['wasHidden', ...a]); });");
  Deliver(main_, "reportAppWindows", R"({"mainAppWindow": {"isHidden": true}})");
  // The argument is already true while the object still says false, so a page must use the
  // argument inside this callback. The wasHidden callback follows and has no arguments.
  EXPECT_EQ(Js(main_, "calls"), R"([["isHidden",true,false],["wasHidden"]])");

  Run(main_, "calls = [];");
  // Becoming visible again runs the isHidden callback alone; wasHidden belongs to the move from
  // shown to hidden.
  Deliver(main_, "reportAppWindows", R"({"mainAppWindow": {"isHidden": false}})");
  EXPECT_EQ(Js(main_, "calls"), R"([["isHidden",false,true]])");

  Run(main_, "calls = [];");
  // The omitted isHidden reads as false, which is also its current value, so nothing is announced
  // although isFloating is stored.
  Deliver(main_, "reportAppWindows", R"({"mainAppWindow": {"isFloating": true}})");
  EXPECT_EQ(Js(main_, "calls"), "[]");
  EXPECT_EQ(Js(main_, "vUrirev.windows.mainAppWindow.isFloating"), "true");
}

TEST_F(VoveveUpdates, WasHiddenCallbacksRunWithoutAnyIsHiddenCallback) {
  Register(child_, "vUrirev.setMainAppWindowWasHiddenCallback", "wasHidden");
  // The report is delivered to the main frame while the callback lives in the child frame: a
  // report concerns all live contexts, not just the receiving one.
  Deliver(main_, "reportAppWindows", R"({"mainAppWindow": {"isHidden": true}})");
  EXPECT_EQ(Js(child_, "calls"), R"([["wasHidden"]])");
}

TEST_F(VoveveUpdates, CameraAuthorizationReachesOnlyCameraCallbacks) {
  for (const auto& frame : {main_, child_}) {
    Register(frame, "vUrirev.capabilities.camera.setAuthorizationChangeCallback", "camera");
    Register(frame, "vUrirev.capabilities.microphone.setAuthorizationChangeCallback", "microphone");
  }
  Deliver(main_, "reportAppCapabilities", R"({"camera": {"authorization": {"rawState": 3, "description": "ok"}}})");
  for (const auto& frame : {main_, child_}) {
    EXPECT_EQ(Js(frame, "calls"), R"([["camera",{"additionalInfo":"","description":"ok","rawState":3}]])");
    EXPECT_EQ(Js(frame, "vUrirev.capabilities.camera.authorization.rawState"), "3");
    // Updating the authorization must leave the camera object's own functions in place.
    EXPECT_EQ(Js(frame, "typeof vUrirev.capabilities.camera.authorize"), R"("function")");
  }
  // Other capability members change only for contexts made later.
  Deliver(main_, "reportAppCapabilities",
          R"({"camera": {"authorization": {"rawState": 3, "description": "ok"}}, "supportsOverlayRotate": true})");
  // The repeated authorization adds no second call, so the count stays at 1. The stored overlay
  // flag is not pushed into an object that already exists.
  EXPECT_EQ(Js(child_, "[calls.length, vUrirev.capabilities.supportsOverlayRotate]"), "[1,false]");
}

TEST_F(VoveveUpdates, OneMessageUpdatesEverySubDictionaryAndSkipsOnesOfTheWrongKind) {
  Register(main_, "vUrirev.virtualCamera.setStateChangeCallback", "state");
  Register(main_, "vUrirev.setLockStateChangedCallback", "lock");
  // The number under appWindows must neither stop the entries after it nor replace the stored
  // dictionary. The remaining entries each take effect, with the state going from 1 to 4 and the
  // lock state from 1 to 2.
  Deliver(main_, "updateVUrirev",
          R"({"appWindows": 5, "virtualCamera": {"state": {"rawState": 4}}, "powerMonitor": {"lockState": 2},
              "titlebar": {"appMode": 1, "toolboxButton": {"tooltip": "t"}}})");
  EXPECT_EQ(Js(main_, "calls.map(c => c[0])"), R"(["state","lock"])");
  EXPECT_EQ(Js(main_, "[vUrirev.titlebar.appMode, vUrirev.titlebar.toolboxButton.tooltip]"), R"(["Mini","t"])");
  EXPECT_EQ(Json(capabilities().storedState()->GetDictionary("appWindows")), R"({"mainAppWindow":{"isHidden":false}})");
}

// Taken before the deliveries, the serialized state is compared afterwards, so that all rejected
// reports together must leave it identical.
TEST_F(VoveveUpdates, AReportWithoutADictionaryIsDroppedAndChangesNothing) {
  Register(main_, "vUrirev.virtualCamera.setStateChangeCallback", "state");
  Register(main_, "vUrirev.setPowerMethodChangedCallback", "method");
  Register(main_, "vUrirev.capabilities.camera.setAuthorizationChangeCallback", "camera");
  const std::string stored = Json(capabilities().storedState());
  for (const char* name :
       {"updateVUrirev", "reportAppCapabilities", "reportAppWindows", "reportVirtualCamera", "reportPowerMonitor"}) {
    for (const char* argument : {"", "5", R"("text")", "[1]"}) {
      cef_testing::LogCapture log;
      // A dropped report still counts as handled, so the return value does not tell the caller
      // that its argument was refused; the log line does.
      EXPECT_TRUE(Deliver(main_, name, argument)) << name;
      EXPECT_THAT(log.Messages(),
                  ElementsAre(std::string("Dropped process message '") + name + "': expected a dictionary."));
      EXPECT_EQ(log.entries()[0].Location(), "common/voveve_capabilities_updates");
    }
  }
  EXPECT_EQ(Json(capabilities().storedState()), stored);
  EXPECT_EQ(capabilities().virtualCamera().state.rawState, 1);
  EXPECT_EQ(capabilities().powerMonitor().powerMethod, quolt::PowerMethod::AC);
  // The page's objects are checked as well as the records, since the two are updated separately.
  EXPECT_EQ(Js(main_, "[calls, vUrirev.virtualCamera.state.rawState, vUrirev.powerMonitor.powerMethod]"),
            R"([[],1,"AC"])");
}

TEST_F(VoveveUpdates, TitlebarReportsRunTheirCallbacks) {
  // The same function is registered twice on purpose: registrations are not merged, so one click
  // runs it twice.
  Run(main_,
      "function f(...a) { calls.push(['button', ...a]); }"
      "vUrirev.setTitlebarButtonClickedCallback(f); vUrirev.setTitlebarButtonClickedCallback(f);");
  Register(child_, "vUrirev.setTitlebarToolboxButtonClickedCallback", "toolbox");
  Register(child_, "vUrirev.setTitlebarModeSelectionChangedCallback", "mode");
  Deliver(main_, "reportTitlebarButtonClicked");
  Deliver(main_, "reportTitlebarToolboxButtonClicked");
  EXPECT_EQ(Js(main_, "calls"), R"([["button"],["button"]])");
  // The selected mode is reported every time, also when it did not change.
  for (const char* report : {R"({"appMode": 1})", R"({"appMode": 1})", R"({"appMode": 7})", "{}"}) {
    Deliver(main_, "reportTitlebarModeSelectionChanged", report);
  }
  EXPECT_EQ(Js(child_, "calls"), R"([["toolbox"],["mode","Mini"],["mode","Mini"],["mode",""]])");
}

TEST_F(VoveveUpdates, ANullRegistrationInOneFrameRemovesTheCallbacksOfEveryFrame) {
  Register(main_, "vUrirev.setTitlebarButtonClickedCallback", "main");
  Register(child_, "vUrirev.setTitlebarButtonClickedCallback", "child");
  // Null clears the registrations for this setter across all frames, so the main frame loses its
  // callback although it did not ask for that.
  Run(child_, "vUrirev.setTitlebarButtonClickedCallback(null);");
  Deliver(main_, "reportTitlebarButtonClicked");
  EXPECT_EQ(Js(main_, "calls") + Js(child_, "calls"), "[][]");
  EXPECT_TRUE(capabilities().callbacks().empty());
}

TEST_F(VoveveUpdates, AThrowingCallbackIsLoggedAndTheNextStillRuns) {
  Run(main_, "vUrirev.setLockStateChangedCallback(function() { throw new Error('boom'); });");
  Register(child_, "vUrirev.setLockStateChangedCallback", "lock");
  cef_testing::LogCapture log;
  // Method and power state repeat the initial 1 and 2, so only the lock state changes, from Locked
  // to Unknown, and just the lock callbacks run.
  Deliver(main_, "reportPowerMonitor", R"({"powerMethod": 1, "powerState": 2, "lockState": 0})");
  ASSERT_EQ(log.Messages().size(), 1u);
  EXPECT_THAT(log.Messages()[0],
              ::testing::StartsWith("Exception: Uncaught Error: boom\n  Script: https://app.test/page.js\n  Line 1: "));
  // The child's callback was registered after the throwing one, so its entry proves that the run
  // went on past the exception.
  EXPECT_EQ(Js(child_, "calls"), R"([["lock","Unknown"]])");
}

TEST_F(VoveveUpdates, AnAssignedFlagLastsInTheRecordOnlyUntilTheNextObjectIsBuilt) {
  // The assignment goes to a record shared by the contexts, which is why the child frame reads it
  // back as true.
  Run(main_, "vUrirev.windows.mainAppWindow.isFloating = true;");
  EXPECT_EQ(Js(child_, "vUrirev.windows.mainAppWindow.isFloating"), "true");
  AddFrame("later");  // rebuilt from the stored state, which the browser has not changed
  EXPECT_EQ(Js(main_, "vUrirev.windows.mainAppWindow.isFloating"), "false");
}

TEST_F(VoveveUpdates, MessagesNeedingAContextDoNothingWithoutOne) {
  Register(main_, "vUrirev.virtualCamera.setStateChangeCallback", "state");
  DestroyWithoutRelease();
  // The message names the destroyed frame, so there is no context to work in. It is reported as
  // handled, but the record keeps state 1 and the live main frame hears nothing.
  EXPECT_TRUE(Deliver(destroyed_, "reportVirtualCamera", R"({"state": {"rawState": 9}})"));
  EXPECT_EQ(capabilities().virtualCamera().state.rawState, 1);
  EXPECT_EQ(Js(main_, "calls"), "[]");
}

}  // namespace

namespace {

TEST_F(VoveveUpdates, APageThatTurnsItsMembersIntoTrapsDoesNotStopTheOthers) {
  // The first trap throws as soon as virtualCamera is read. The proxy answers yes to every
  // presence check and throws on the read that follows, so checking for a member first does not
  // avoid the exception.
  Run(main_,
      "Object.defineProperty(vUrirev, 'virtualCamera', {get() { throw new Error('trap'); }});"
      "Object.defineProperty(vUrirev, 'capabilities', {value: new Proxy({}, {"
      "  get() { throw new Error('proxy'); }, has() { return true; }})});");
  Register(child_, "vUrirev.virtualCamera.setStateChangeCallback", "state");
  Register(child_, "vUrirev.capabilities.camera.setAuthorizationChangeCallback", "camera");
  Deliver(child_, "reportVirtualCamera", R"({"state": {"rawState": 5}})");
  Deliver(child_, "reportAppCapabilities", R"({"camera": {"authorization": {"rawState": 5}}})");
  // The child frame gets both updates, 1 to 5 for the virtual camera and 0 to 5 for the camera,
  // although the main frame's objects throw when read.
  EXPECT_EQ(Js(child_, "calls.map(c => c[1].rawState)"), "[5,5]");
  EXPECT_EQ(Js(child_, "[vUrirev.virtualCamera.state.rawState, vUrirev.capabilities.camera.authorization.rawState]"),
            "[5,5]");
  // Evaluating a plain expression shows that the context with the traps can still run scripts
  // afterwards.
  EXPECT_EQ(Js(main_, "1 + 1"), "2");
}

}  // namespace
