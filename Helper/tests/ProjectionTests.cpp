// The state projections of window.vUrirev driven by real page script: the system video effects,
// the login item and the window overlay, with their accessors, callbacks, requests, write-backs
// into the stored state and the refusals of wrong use.
#include <gmock/gmock.h>

#include "Helper/common/window_overlay_renderer.h"
#include "Helper/tests/VoveveFixture.h"
#include "Platform/cef/testing/LogCapture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using voveve_testing::Json;
using voveve_testing::Projections;
using voveve_testing::VoveveFixture;

constexpr const char* kEffects =
    R"({"isPortraitEffectEnabled": true, "isCenterStageEnabled": false, "isStudioLightEnabled": true,
        "isBackgroundReplacementEnabled": false, "reactionEffectGesturesEnabled": false})";

std::string InitialState(const std::string& extra = "") {
  return std::string(R"({"appWindows": {"mainAppWindow": {}},)") +
         R"("SystemVideoEffects.Key.State": {"SystemVideoEffects.Key.Status": )" + kEffects + "}," +
         R"("LoginItemInstaller.Key.State": {"LoginItemInstaller.Key.Status": 2},)" +
         R"("WindowOverlay.Key.State": {}, "EventProxy.Dictionary": {})" + extra + "}";
}

class ProjectionPages : public VoveveFixture {
 protected:
  void SetUp() override {
    Start(InitialState(), Projections);
    child_ = AddFrame("child");
  }
  std::string StoredEntry(const char* key) {
    CefRefPtr<CefDictionaryValue> entry = capabilities().storedState()->GetDictionary(key);
    return Json(entry);
  }
  FramePtr child_;
};

TEST_F(ProjectionPages, MembersAreAttachedInListOrderWithTheirOwnMembers) {
  EXPECT_EQ(Js(main_, "Object.keys(vUrirev).slice(-4)"),
            R"(["loginItemInstaller","windowOverlay","systemVideoEffectsMonitor","eventProxy"])");
  EXPECT_EQ(Js(child_, "Object.keys(vUrirev.systemVideoEffectsMonitor)"),
            R"(["status","setStatusChangedCallback","showSystemUI"])");
  EXPECT_EQ(Js(child_, "Object.keys(vUrirev.loginItemInstaller)"),
            R"(["status","setStatusChangedCallback","install","uninstall"])");
  EXPECT_EQ(Js(child_, "Object.keys(vUrirev.windowOverlay)"), R"(["debugIsEnabled","drawCursors"])");
  EXPECT_EQ(Js(child_, "Object.keys(vUrirev.eventProxy)"), R"(["handleEvent","setEventEmitterCallback"])");
  // Ordinary members of vUrirev.
  EXPECT_EQ(Js(main_, "delete vUrirev.windowOverlay && !('windowOverlay' in vUrirev)"), "true");
}

TEST_F(ProjectionPages, EffectsStatusIsAFreshObjectPerReadAndCannotBeAssigned) {
  EXPECT_EQ(Js(main_, "vUrirev.systemVideoEffectsMonitor.status"),
            R"({"isPortraitEffectEnabled":true,"isCenterStageEnabled":false,"isStudioLightEnabled":true,)"
            R"("isBackgroundReplacementEnabled":false,"reactionEffectGesturesEnabled":false})");
  Run(main_,
      "const m = vUrirev.systemVideoEffectsMonitor; const a = m.status; a.isCenterStageEnabled = true;"
      "m.status = {isCenterStageEnabled: true};");
  EXPECT_EQ(Js(main_, "m.status !== a && m.status.isCenterStageEnabled === false"), "true");
  EXPECT_EQ(Js(main_, "vUrirev.systemVideoEffectsMonitor.showSystemUI(1, 2, 3)"), "undefined");
  EXPECT_EQ(Sent(main_), "SystemVideoEffects.Message.ShowSystemUI []");
}

TEST_F(ProjectionPages, EffectsUpdatesRunEveryCallbackEachTimeAndReachLaterContexts) {
  Run(main_,
      "var seen = []; const f = s => seen.push(s.isCenterStageEnabled);"
      "vUrirev.systemVideoEffectsMonitor.setStatusChangedCallback(f);"
      "vUrirev.systemVideoEffectsMonitor.setStatusChangedCallback(f);");
  Run(child_, "var seen = []; vUrirev.systemVideoEffectsMonitor.setStatusChangedCallback(s => seen.push(s));");
  const std::string update = std::string(R"({"SystemVideoEffects.Key.Status": )") + kEffects + "}";
  const std::string centered = R"({"SystemVideoEffects.Key.Status": {"isPortraitEffectEnabled": false,
      "isCenterStageEnabled": true, "isStudioLightEnabled": false, "isBackgroundReplacementEnabled": false,
      "reactionEffectGesturesEnabled": true}})";
  EXPECT_TRUE(Deliver(main_, "SystemVideoEffects.Message.StateUpdate", centered));
  EXPECT_TRUE(Deliver(main_, "SystemVideoEffects.Message.StateUpdate", centered));
  EXPECT_EQ(Js(main_, "seen"), "[true,true,true,true]");
  EXPECT_EQ(Js(child_, "seen.length + ' ' + seen[1].reactionEffectGesturesEnabled"), "\"2 true\"");
  EXPECT_EQ(StoredEntry("SystemVideoEffects.Key.State"),
            R"({"SystemVideoEffects.Key.Status":{"isBackgroundReplacementEnabled":false,"isCenterStageEnabled":true,)"
            R"("isPortraitEffectEnabled":false,"isStudioLightEnabled":false,"reactionEffectGesturesEnabled":true}})");
  FramePtr later = AddFrame("later");
  EXPECT_EQ(Js(later, "vUrirev.systemVideoEffectsMonitor.status.isCenterStageEnabled"), "true");

  // A status missing one flag changes nothing; the callbacks still run with the flags kept.
  EXPECT_TRUE(Deliver(main_, "SystemVideoEffects.Message.StateUpdate",
                      R"({"SystemVideoEffects.Key.Status": {"isPortraitEffectEnabled": true}})"));
  EXPECT_EQ(Js(main_, "seen"), "[true,true,true,true,true,true]");
  EXPECT_EQ(Js(later, "vUrirev.systemVideoEffectsMonitor.status.isPortraitEffectEnabled"), "false");

  // Null from one context removes the status callbacks of every context.
  Run(later, "vUrirev.systemVideoEffectsMonitor.setStatusChangedCallback(null)");
  EXPECT_TRUE(Deliver(main_, "SystemVideoEffects.Message.StateUpdate", update));
  EXPECT_EQ(Js(main_, "seen.length"), "6");
  EXPECT_EQ(Js(child_, "seen.length"), "3");
}

TEST_F(ProjectionPages, EffectsUpdateWithoutADictionaryKeepsTheStatusAndStillCallsBack) {
  Run(main_, "var seen = []; vUrirev.systemVideoEffectsMonitor.setStatusChangedCallback(s => seen.push(s));");
  cef_testing::LogCapture log;
  EXPECT_TRUE(Deliver(main_, "SystemVideoEffects.Message.StateUpdate"));
  EXPECT_THAT(log.Messages(), ElementsAre("Failed to update from empty dictionary representation."));
  EXPECT_EQ(Js(main_, "seen.length + ' ' + seen[0].isStudioLightEnabled"), "\"1 true\"");
}

TEST_F(ProjectionPages, CallbackSetterMisuseThrowsTheRegistryTexts) {
  for (const char* member : {"systemVideoEffectsMonitor", "loginItemInstaller"}) {
    const std::string setter = std::string("vUrirev.") + member + ".setStatusChangedCallback";
    EXPECT_THAT(Throws(main_, setter + "()"), HasSubstr("Missing argument. Pass a value.")) << member;
    EXPECT_THAT(Throws(main_, setter + "('f')"), HasSubstr("Invalid argument. Pass a function or null.")) << member;
  }
  for (const auto& projection : capabilities().projections())
    EXPECT_TRUE(projection->callbackExecutor().callbacks().empty());
}

TEST_F(ProjectionPages, LoginItemStatusReadsAsTextAndFollowsUpdates) {
  EXPECT_EQ(Js(main_, "vUrirev.loginItemInstaller.status"), "\"enabled\"");
  EXPECT_EQ(Throws(main_, "vUrirev.loginItemInstaller.status = 'disabled'"), "");
  EXPECT_EQ(Js(main_, "vUrirev.loginItemInstaller.status"), "\"enabled\"");
  Run(child_, "var seen = []; vUrirev.loginItemInstaller.setStatusChangedCallback(s => seen.push(s));");
  EXPECT_TRUE(Deliver(main_, "LoginItemInstaller.Message.StateUpdate", R"({"LoginItemInstaller.Key.Status": 3})"));
  EXPECT_TRUE(Deliver(main_, "LoginItemInstaller.Message.StateUpdate", R"({"LoginItemInstaller.Key.Status": 3})"));
  // Without the status key the status stays and the callbacks still run.
  EXPECT_TRUE(Deliver(main_, "LoginItemInstaller.Message.StateUpdate", "{}"));
  EXPECT_EQ(Js(child_, "seen"), R"(["disabled","disabled","disabled"])");
  EXPECT_EQ(StoredEntry("LoginItemInstaller.Key.State"), R"({"LoginItemInstaller.Key.Status":3})");
  EXPECT_EQ(Js(AddFrame("later"), "vUrirev.loginItemInstaller.status"), "\"disabled\"");
}

TEST_F(ProjectionPages, LoginItemStatusOutsideTheTableOrOfAnotherKindKeepsThePreviousOneAndLogsOnce) {
  Run(main_, "var seen = []; vUrirev.loginItemInstaller.setStatusChangedCallback(s => seen.push(s));");
  for (const char* raw : {"9", "-1", "\"2\"", "2.5", "0.0", "null", "[2]", "{}", "true"}) {
    cef_testing::LogCapture log;
    EXPECT_TRUE(Deliver(main_, "LoginItemInstaller.Message.StateUpdate",
                        std::string(R"({"LoginItemInstaller.Key.Status": )") + raw + "}"));
    EXPECT_EQ(log.Messages().size(), 1u) << raw;
    EXPECT_EQ(Js(main_, "[vUrirev.loginItemInstaller.status, seen.pop()]"), R"(["enabled","enabled"])") << raw;
    EXPECT_EQ(StoredEntry("LoginItemInstaller.Key.State"), R"({"LoginItemInstaller.Key.Status":2})") << raw;
  }
}

TEST_F(ProjectionPages, LoginItemRequestsIgnoreTheirArguments) {
  EXPECT_EQ(Js(child_, "vUrirev.loginItemInstaller.install(true)"), "undefined");
  EXPECT_EQ(Js(child_, "vUrirev.loginItemInstaller.uninstall('x', 2)"), "undefined");
  EXPECT_EQ(Sent(child_), "LoginItemInstaller.Message.Install []; LoginItemInstaller.Message.Uninstall []");
}

TEST_F(ProjectionPages, DrawCursorsRefusesWrongArgumentsWithTheirTexts) {
  const std::string cursorsText =
      "Invalid argument. Cursors must be an object with layout [{ id: <string>, name: <string>, color: <hex "
      "string>, opacity: <number>, x: <number>, y: <number> }, ...].";
  const std::string targetText = "Invalid argument. Target must be one of ['window', 'screen'].";
  Run(main_, "var cyclic = [{id: 'a'}]; cyclic[0].self = cyclic;");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"drawCursors(1, [])", "Missing arguments. Pass target ID, cursors object and target string."},
      {"drawCursors(1.5, [], 'window')", "Invalid argument. Target ID must be an integer."},
      {"drawCursors('1', [], 'window')", "Invalid argument. Target ID must be an integer."},
      {"drawCursors(1, 'cursors', 'window')", cursorsText},
      {"drawCursors(1, null, 'window')", cursorsText},
      {"drawCursors(1, cyclic, 'window')", cursorsText},
      {"drawCursors(1, [], 7)", targetText},
      // Only the two surfaces the text names are accepted.
      {"drawCursors(1, [], 'desktop')", targetText},
      {"drawCursors(1, [], 'Window')", targetText},
  };
  cef_testing::LogCapture log;
  for (const auto& [call, text] : cases) {
    EXPECT_THAT(Throws(main_, "vUrirev.windowOverlay." + call), HasSubstr(text)) << call;
    EXPECT_EQ(Sent(main_), "") << call;
  }
}

TEST_F(ProjectionPages, DrawCursorsSendsItsThreeArgumentsConverted) {
  EXPECT_EQ(Js(main_, "vUrirev.windowOverlay.drawCursors(3, [], 'screen', 'extra')"), "undefined");
  EXPECT_EQ(Sent(main_), R"(WindowOverlay.Message.DrawCursors [3,[],"screen"])");
  Run(child_, "vUrirev.windowOverlay.drawCursors(-2, [{id: 'c1', color: '#ff0000', opacity: 0.5, x: 10}], 'window')");
  EXPECT_EQ(
      Sent(child_),
      R"(WindowOverlay.Message.DrawCursors [-2,[{"color":"#ff0000","id":"c1","opacity":0.5,"x":10.0}],"window"])");
}

TEST_F(ProjectionPages, DebugFlagIsOneValuePerProcessAndOnlyTakesBooleans) {
  EXPECT_EQ(Js(child_, "vUrirev.windowOverlay.debugIsEnabled"), "false");
  EXPECT_THAT(Throws(main_, "vUrirev.windowOverlay.debugIsEnabled = 1"), HasSubstr("Invalid argument, requires bool."));
  EXPECT_EQ(Sent(main_), "");
  Run(main_, "vUrirev.windowOverlay.debugIsEnabled = true");
  EXPECT_EQ(Sent(main_), "WindowOverlay.Message.SetDebugIsEnabled [true]");
  EXPECT_EQ(Js(child_, "vUrirev.windowOverlay.debugIsEnabled"), "true");
  EXPECT_EQ(Js(AddFrame("later"), "vUrirev.windowOverlay.debugIsEnabled"), "true");
  // The browser's messages never reach the overlay.
  EXPECT_FALSE(Deliver(main_, "WindowOverlay.Message.StateUpdate", "{}"));
}

TEST_F(ProjectionPages, DebugFlagIsKeptEvenWhenItsMessageCannotBeSent) {
  // Set from a native call without a current context: nothing can be sent, the flag is kept.
  auto& overlay = static_cast<quolt::WindowOverlayProjection&>(*capabilities().projections()[1]);
  CefRefPtr<CefV8Context> context = main_->GetV8Context();
  ASSERT_TRUE(context->Enter());
  CefRefPtr<CefV8Value> value = CefV8Value::CreateBool(true);
  context->Exit();
  CefString exception;
  cef_testing::LogCapture log;
  EXPECT_TRUE(overlay.SetDebugIsEnabled(nullptr, value, exception));
  EXPECT_TRUE(exception.empty());
  EXPECT_TRUE(overlay.debugIsEnabled());
  EXPECT_EQ(log.Messages().size(), 1u);
}

class ProjectionEntries : public VoveveFixture {};

TEST_F(ProjectionEntries, MissingEntriesLeaveTheMembersOutButUpdatesStillCallBack) {
  cef_testing::LogCapture log;
  Start(R"({"appWindows": {"mainAppWindow": {}}})", Projections);
  EXPECT_EQ(Js(main_,
               "['loginItemInstaller', 'windowOverlay', 'systemVideoEffectsMonitor', 'eventProxy']"
               ".filter(n => n in vUrirev)"),
            "[]");
  EXPECT_THAT(log.Messages(),
              ElementsAre("Dictionary representation not found.", "EventProxy dictionary representation not found."));
  log.Clear();
  EXPECT_TRUE(Deliver(main_, "LoginItemInstaller.Message.StateUpdate", R"({"LoginItemInstaller.Key.Status": 0})"));
  EXPECT_TRUE(Deliver(main_, "SystemVideoEffects.Message.StateUpdate", "{}"));
  EXPECT_THAT(log.Messages(), ElementsAre("Dictionary representation is unexpectedly null.",
                                          "Dictionary representation does not contain status key.",
                                          "Dictionary representation is unexpectedly null."));
  EXPECT_FALSE(capabilities().storedState()->HasKey("LoginItemInstaller.Key.State"));
  EXPECT_TRUE(Deliver(main_, "EventProxy.Message.EmitEvent", R"({"name": "x"})"));
}

TEST_F(ProjectionEntries, EntriesOfAnotherKindAreLoggedOncePerContext) {
  cef_testing::LogCapture log;
  Start(R"({"appWindows": {"mainAppWindow": {}}, "SystemVideoEffects.Key.State": 5,
            "LoginItemInstaller.Key.State": {}, "WindowOverlay.Key.State": [], "EventProxy.Dictionary": "x"})",
        Projections);
  AddFrame("child");
  const std::vector<std::string> perContext = {"Dictionary representation is unexpectedly null.",
                                               "Dictionary representation is unexpectedly null.",
                                               "EventProxy dictionary representation is unexpectedly null."};
  std::vector<std::string> expected = perContext;
  expected.insert(expected.end(), perContext.begin(), perContext.end());
  EXPECT_EQ(log.Messages(), expected);
  // An empty login-item entry attaches the member with the starting status.
  EXPECT_EQ(Js(main_, "[vUrirev.loginItemInstaller.status, 'systemVideoEffectsMonitor' in vUrirev]"),
            R"(["notInstalled",false])");
}

TEST_F(ProjectionEntries, UpdateBeforeAnyContextReachesTheFirstOne) {
  app_ = new voveve_testing::RendererApp(Projections);
  renderer_.emplace(app_);
  // The browser exists (with its state) before the update; its frame's context is then renewed.
  browser_ = renderer_->CreateBrowser(voveve_testing::Dictionary(InitialState()));
  main_ = browser_->mainFrame();
  renderer_->ReleaseContext(main_);
  EXPECT_TRUE(app_->capabilities()->HandleProcessMessage(
      browser_, main_, PID_BROWSER,
      voveve_testing::Message("SystemVideoEffects.Message.StateUpdate",
                              R"({"SystemVideoEffects.Key.Status": {"isPortraitEffectEnabled": false,
                                 "isCenterStageEnabled": false, "isStudioLightEnabled": false,
                                 "isBackgroundReplacementEnabled": true, "reactionEffectGesturesEnabled": false}})")));
  renderer_->Navigate(main_);
  EXPECT_EQ(Js(main_, "vUrirev.systemVideoEffectsMonitor.status.isBackgroundReplacementEnabled"), "true");
}

}  // namespace
