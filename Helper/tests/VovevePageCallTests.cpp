// Page calls into window.vUrirev: functions and the messages they send through their own frame,
// the texts thrown for misuse, the live properties and their assignments, the release of a
// context, browser messages offered to the projections, and the lifetime of the whole object.
#include <gmock/gmock.h>

#include <nlohmann/json.hpp>

#include "Helper/tests/VoveveFixture.h"
#include "Platform/cef/testing/LogCapture.h"

namespace {

using ::testing::ElementsAre;
using voveve_testing::FakeProjection;
using voveve_testing::Json;
using voveve_testing::VoveveFixture;

constexpr const char* kInitialState = R"({
  "appCapabilities": {"camera": {"authorization": {}}, "microphone": {"authorization": {}}},
  "appWindows": {"mainAppWindow": {}},
  "virtualCamera": {},
  "powerMonitor": {"lockState": 7},
  "titlebar": {"appMode": 0, "toolboxButton": {"tooltip": "Tools"}}
})";

class VovevePageCalls : public VoveveFixture {
 protected:
  void SetUp() override {
    Start(kInitialState);
    child_ = AddFrame("child");
  }
  FramePtr child_;
};

TEST_F(VovevePageCalls, RoadOfOnePageCall) {
  cef_testing::LogCapture log;
  EXPECT_EQ(Js(child_, "vUrirev.virtualCamera.install('ignored', 2)"), "undefined");
  EXPECT_EQ(Sent(child_), "VirtualCamera.Install []");
  EXPECT_EQ(Sent(main_), "");
  EXPECT_TRUE(log.Messages().empty());
}

TEST_F(VovevePageCalls, EachFunctionSendsItsMessage) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vUrirev.requestRelaunch()", "AppCapabilities.RequestRelaunch []"},
      {"vUrirev.requestReboot(1, 2)", "AppCapabilities.RequestReboot []"},
      {"vUrirev.onAfterVirtualCameraSupportViewOpened()", "TitlebarButton.VirtualCameraSupportViewDidAppear []"},
      {"vUrirev.onBeforeVirtualCameraSupportViewCloses()", "TitlebarButton.VirtualCameraSupportViewWillDisappear []"},
      {"vUrirev.capabilities.camera.authorize()", "Camera.Authorize []"},
      {"vUrirev.capabilities.microphone.authorize(true)", "Microphone.Authorize []"},
      {"vUrirev.virtualCamera.authorize()", "VirtualCamera.Authorize []"},
      {"vUrirev.virtualCamera.uninstall()", "VirtualCamera.Uninstall []"},
      {"vUrirev.windows.mainAppWindow.resizeTo(800, 600, 1)", "MainAppWindow.ResizeTo [800,600]"},
      // Sizes go unchecked: the browser process clamps them.
      {"vUrirev.windows.mainAppWindow.resizeTo(-1, 0)", "MainAppWindow.ResizeTo [-1,0]"},
  };
  for (const auto& [call, sent] : cases) {
    EXPECT_EQ(Js(main_, call), "undefined") << call;
    EXPECT_EQ(Sent(main_), sent) << call;
  }
}

// The functions each member carries are the rows of the table, in its order, and each is served by the
// handler behind it (a function attached without a dispatch would answer false: undefined in silence).
TEST_F(VovevePageCalls, EveryFunctionOfTheTableIsAttachedAndServed) {
  const std::pair<quolt::VoveveMember, std::string> members[] = {
      {quolt::VoveveMember::TopLevel, "vUrirev"},
      {quolt::VoveveMember::Camera, "vUrirev.capabilities.camera"},
      {quolt::VoveveMember::Microphone, "vUrirev.capabilities.microphone"},
      {quolt::VoveveMember::MainAppWindow, "vUrirev.windows.mainAppWindow"},
      {quolt::VoveveMember::VirtualCamera, "vUrirev.virtualCamera"},
  };
  std::size_t served = 0;
  for (const auto& [member, path] : members) {
    nlohmann::json expected = nlohmann::json::array();
    for (const quolt::VoveveFunctionRow& row : quolt::VoveveFunctionsOf(member))
      expected.push_back(row.name);
    EXPECT_EQ(Js(main_, "Object.keys(" + path + ").filter(k => typeof " + path + "[k] === 'function')"),
              expected.dump())
        << path;
    CefRefPtr<CefV8Context> context = main_->GetV8Context();
    ASSERT_TRUE(context->Enter());
    for (const quolt::VoveveFunctionRow& row : quolt::VoveveFunctionsOf(member)) {
      CefRefPtr<CefV8Value> function;
      CefRefPtr<CefV8Exception> thrown;
      ASSERT_TRUE(context->Eval(path + "." + row.name, "https://app.test/x.js", 1, function, thrown));
      CefRefPtr<CefV8Handler> handler = function->GetFunctionHandler();
      ASSERT_TRUE(handler) << path << "." << row.name;
      CefRefPtr<CefV8Value> retval;
      CefString exception;
      EXPECT_TRUE(handler->Execute(row.name, nullptr, {CefV8Value::CreateNull()}, retval, exception))
          << path << "." << row.name;
      ++served;
    }
    context->Exit();
  }
  EXPECT_EQ(served, std::size(quolt::kVoveveFunctionRows));
  Sent(main_);  // the messages of the functions that send one
}

TEST_F(VovevePageCalls, MisuseThrowsItsTextAndChangesNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vUrirev.windows.mainAppWindow.resizeTo(1)", "Missing arguments. Pass two values."},
      {"vUrirev.windows.mainAppWindow.resizeTo(800, 600.5)", "Invalid arguments. Pass two integers."},
      {"vUrirev.windows.mainAppWindow.resizeTo('800', 600)", "Invalid arguments. Pass two integers."},
      {"vUrirev.setPowerStateChangedCallback()", "Missing argument. Pass a value."},
      {"vUrirev.setPowerStateChangedCallback(5)", "Invalid argument. Pass a function or null."},
      {"vUrirev.setPowerStateChangedCallback(undefined)", "Invalid argument. Pass a function or null."},
      {"vUrirev.virtualCamera.setStateChangeCallback({})", "Invalid argument. Pass a function or null."},
      {"vUrirev.capabilities.camera.setAuthorizationChangeCallback()", "Missing argument. Pass a value."},
  };
  for (const auto& [call, text] : cases) {
    EXPECT_THAT(Throws(main_, call), ::testing::HasSubstr(text)) << call;
    EXPECT_EQ(Sent(main_), "") << call;
  }
  EXPECT_TRUE(capabilities().callbacks().empty());
}

TEST_F(VovevePageCalls, SettersRegisterUnderTheirRegistryNamesForTheCallingContext) {
  Run(child_,
      "vUrirev.capabilities.camera.setAuthorizationChangeCallback(() => {});"
      "vUrirev.capabilities.microphone.setAuthorizationChangeCallback(() => {});"
      "vUrirev.windows.mainAppWindow.setIsHiddenChangedCallback(() => {});"
      "vUrirev.setTitlebarButtonClickedCallback(() => {});");
  std::vector<std::string> names;
  for (const auto& callback : capabilities().callbacks()) {
    names.push_back(callback.identifier);
    EXPECT_TRUE(callback.context->IsSame(child_->GetV8Context()));
    EXPECT_FALSE(callback.receiver);
  }
  EXPECT_THAT(names, ElementsAre("setAuthorizationChangeCallbackCamera", "setAuthorizationChangeCallbackMicrophone",
                                 "setIsHiddenChangedCallback", "setTitlebarButtonClickedCallback"));
}

TEST_F(VovevePageCalls, AppModeAssignmentsAreParsedStoredAndSent) {
  Run(main_, "vUrirev.titlebar.appMode = 'MINI';");
  EXPECT_EQ(Sent(main_),
            R"(Titlebar.Update [{"appMode":1,"toolboxButton":{"info":"","isEnabled":true,"tooltip":"Tools"}}]; )"
            R"(Titlebar.AppModeChanged [1])");
  EXPECT_EQ(Js(child_, "vUrirev.titlebar.appMode"), R"("Mini")");
  EXPECT_EQ(capabilities().storedState()->GetDictionary("titlebar")->GetInt("appMode"), 1);
  // The same mode again is sent again.
  Run(main_, "vUrirev.titlebar.appMode = 'mini';");
  EXPECT_THAT(Sent(main_), ::testing::HasSubstr("Titlebar.AppModeChanged [1]"));

  for (const char* refused : {"'Compact'", "1", "null"}) {
    EXPECT_EQ(Throws(main_, std::string("vUrirev.titlebar.appMode = ") + refused), "") << refused;
    EXPECT_EQ(Sent(main_), "") << refused;
    EXPECT_EQ(Js(main_, "vUrirev.titlebar.appMode"), R"("Mini")");
  }
  Deliver(main_, "updateVUrirev", R"({"titlebar": {"appMode": 5}})");
  EXPECT_EQ(Js(main_, "vUrirev.titlebar.appMode"), R"("")");
}

TEST_F(VovevePageCalls, AppModeIsStoredOnlyWhereTheStateAlreadyHoldsOne) {
  EXPECT_TRUE(capabilities().UpdateAppModeInDictionary(quolt::AppMode::Mini));
  capabilities().storedState()->GetDictionary("titlebar")->Remove("appMode");
  EXPECT_FALSE(capabilities().UpdateAppModeInDictionary(quolt::AppMode::Full));
  EXPECT_FALSE(capabilities().storedState()->GetDictionary("titlebar")->HasKey("appMode"));
}

TEST_F(VovevePageCalls, WindowAndToolboxAssignmentsTakeOnlyTheirOwnKind) {
  Run(main_, "vUrirev.windows.mainAppWindow.isHidden = 'true';");
  EXPECT_EQ(Sent(main_), "");
  EXPECT_EQ(Js(main_, "vUrirev.windows.mainAppWindow.isHidden = true, vUrirev.windows.mainAppWindow.isHidden"), "true");
  EXPECT_EQ(Sent(main_), "MainAppWindow.SetIsHiddenTo [true]");
  Run(main_, "vUrirev.windows.mainAppWindow.isFloating = true;");
  EXPECT_EQ(Sent(main_), "MainAppWindow.SetIsFloatingTo [true]");

  Run(main_, "const b = vUrirev.titlebar.toolboxButton; b.isEnabled = 1; b.tooltip = 5; b.info = false;");
  EXPECT_EQ(Sent(main_), "");
  Run(main_, "vUrirev.titlebar.toolboxButton.info = 'ℹ'; vUrirev.titlebar.toolboxButton.isEnabled = false;");
  EXPECT_EQ(Sent(main_),
            R"(Titlebar.Update [{"appMode":0,"toolboxButton":{"info":"ℹ","isEnabled":true,"tooltip":"Tools"}}]; )"
            R"(Titlebar.Update [{"appMode":0,"toolboxButton":{"info":"ℹ","isEnabled":false,"tooltip":"Tools"}}])");
  EXPECT_EQ(Js(child_, "vUrirev.titlebar.toolboxButton"), R"({"isEnabled":false,"tooltip":"Tools","info":"ℹ"})");
}

TEST_F(VovevePageCalls, PowerPropertiesAreReadOnlyAndUnknownValuesReadUnknown) {
  EXPECT_EQ(Js(main_, "vUrirev.powerMonitor.lockState"), R"("Unknown")");
  EXPECT_EQ(Throws(main_, "vUrirev.powerMonitor.powerState = 'Normal'; vUrirev.powerMonitor.lockState = 2;"), "");
  EXPECT_EQ(Js(main_, "[vUrirev.powerMonitor.powerState, vUrirev.powerMonitor.lockState]"), R"(["Unknown","Unknown"])");
  EXPECT_EQ(Sent(main_), "");
}

TEST_F(VovevePageCalls, ACallWhoseFrameIsGoneCompletesAndItsMessageIsDroppedWithALogLine) {
  CefRefPtr<CefV8Context> context = main_->GetV8Context();
  main_->Detach();
  cef_testing::LogCapture log;
  CefRefPtr<CefV8Value> result;
  CefRefPtr<CefV8Exception> exception;
  EXPECT_TRUE(context->Eval("vUrirev.virtualCamera.install()", "https://app.test/x.js", 1, result, exception));
  EXPECT_THAT(log.Messages(),
              ElementsAre("Dropped process message 'VirtualCamera.Install': V8 context has no valid frame."));
}

TEST_F(VovevePageCalls, ReleasingAContextForgetsItsObjectAndCallbacksOnly) {
  Run(main_, "vUrirev.setTitlebarButtonClickedCallback(() => {});");
  Run(child_, "vUrirev.setTitlebarButtonClickedCallback(() => {});");
  CefRefPtr<CefV8Context> childContext = child_->GetV8Context();
  renderer_->ReleaseContext(child_);
  EXPECT_EQ(capabilities().objectCount(), 1u);
  ASSERT_EQ(capabilities().callbacks().size(), 1u);
  EXPECT_TRUE(capabilities().callbacks()[0].context->IsSame(main_->GetV8Context()));
  // Releasing a context that has no object answers false and still removes its callbacks.
  EXPECT_FALSE(capabilities().RemoveCefV8ObjectFromContext(childContext));
  EXPECT_TRUE(capabilities().RemoveCefV8ObjectFromContext(main_->GetV8Context()));
  EXPECT_TRUE(capabilities().callbacks().empty());
  EXPECT_EQ(capabilities().objectCount(), 0u);
}

class VoveveProjections : public VoveveFixture {
 protected:
  void SetUp() override {
    Start(R"({"first": "initial"})", [this] {
      return quolt::VoveveCapabilities::ProjectionList{new FakeProjection("first", {"Both", "First"}, &journal_),
                                                       new FakeProjection("second", {"Both", "Second"}, &journal_)};
    });
    journal_.clear();
  }
  std::vector<std::string> journal_;
};

TEST_F(VoveveProjections, MessagesAreOfferedInOrderUntilOneTakesIt) {
  EXPECT_TRUE(Deliver(main_, "Both"));
  EXPECT_THAT(journal_, ElementsAre("first offered Both", "first writes state"));
  journal_.clear();
  EXPECT_TRUE(Deliver(main_, "Second"));
  EXPECT_THAT(journal_, ElementsAre("first offered Second", "second offered Second", "second writes state"));
  journal_.clear();
  EXPECT_FALSE(Deliver(main_, "Neither"));
  EXPECT_THAT(journal_, ElementsAre("first offered Neither", "second offered Neither"));
  EXPECT_THAT(app_->unhandled, ElementsAre("Neither"));
  // The state a projection wrote back is what the next context starts from.
  auto child = AddFrame("child");
  EXPECT_EQ(Js(child, "[vUrirev.first, vUrirev.second]"), R"(["updated by first","updated by second"])");
}

TEST_F(VoveveProjections, ReleasingAContextRemovesItsCallbacksFromEveryProjection) {
  auto child = AddFrame("child");
  for (const auto& projection : capabilities().projections()) {
    for (const auto& frame : {main_, child}) {
      CefRefPtr<CefV8Context> context = frame->GetV8Context();
      context->Enter();
      CefRefPtr<CefV8Value> retval;
      CefString exception;
      projection->callbackExecutor().SetCallbackFunction("setSomething", nullptr,
                                                         {context->GetGlobal()->GetValue("Object")}, retval, exception);
      context->Exit();
    }
  }
  renderer_->ReleaseContext(child);
  for (const auto& projection : capabilities().projections()) {
    ASSERT_EQ(projection->callbackExecutor().callbacks().size(), 1u);
    EXPECT_TRUE(projection->callbackExecutor().callbacks()[0].context->IsSame(main_->GetV8Context()));
  }
}

TEST(VoveveLifetime, AnInstanceWithObjectsAndCallbacksIsFreedWithItsRenderer) {
  bool projectionFreed = false;
  std::vector<std::string> journal;
  {
    CefRefPtr<voveve_testing::RendererApp> app = new voveve_testing::RendererApp([&] {
      return quolt::VoveveCapabilities::ProjectionList{new FakeProjection("p", {}, &journal, &projectionFreed)};
    });
    cef_testing::TestRenderer renderer(app);
    auto browser = renderer.CreateBrowser(voveve_testing::Dictionary(kInitialState));
    auto child = renderer.AddFrame(browser, "child");
    renderer.Run(child,
                 "vUrirev.setTitlebarButtonClickedCallback(() => {});"
                 "vUrirev.virtualCamera.setStateChangeCallback(() => {});"
                 "globalThis.keep = [vUrirev.windows.mainAppWindow, vUrirev.titlebar, vUrirev.powerMonitor];");
    renderer.Deliver(child, voveve_testing::Message("reportVirtualCamera", R"({"state": {"rawState": 4}})"));
    app->host.reset();  // the renderer's page functions still hold the instance
    EXPECT_FALSE(projectionFreed);
  }
  // Every context is released and collected with the renderer: nothing keeps the instance.
  EXPECT_TRUE(projectionFreed);
}

// A function's handler serves the row it was made for, whatever name it is then called with; a member's
// handler kept beyond its instance serves nothing and sends nothing, and keeps no hold on the instance.
TEST(VoveveLifetime, AFunctionsHandlerServesItsOwnRowAndNothingOnceItsInstanceIsGone) {
  const auto call = [](const CefRefPtr<CefV8Handler>& handler, const char* name) {
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    return handler->Execute(name, nullptr, {}, retval, exception);
  };
  const auto sentNames = [](const CefRefPtr<cef_testing::TestFrame>& frame) {
    std::vector<std::string> names;
    for (const auto& sent : frame->TakeSent())
      names.push_back(sent.message->GetName().ToString());
    return names;
  };
  bool projectionFreed = false;
  std::vector<std::string> journal;
  CefRefPtr<CefV8Handler> kept;
  {
    CefRefPtr<voveve_testing::RendererApp> app = new voveve_testing::RendererApp([&] {
      return quolt::VoveveCapabilities::ProjectionList{new FakeProjection("p", {}, &journal, &projectionFreed)};
    });
    cef_testing::TestRenderer renderer(app);
    auto frame = renderer.CreateBrowser(voveve_testing::Dictionary(kInitialState))->mainFrame();
    CefRefPtr<CefV8Context> context = frame->GetV8Context();
    ASSERT_TRUE(context->Enter());
    const struct {
      const char* function;
      const char* calledAs;
      const char* sends;
    } cases[] = {
        {"vUrirev.virtualCamera.install", "uninstall", "VirtualCamera.Install"},
        {"vUrirev.requestRelaunch", "requestReboot", "AppCapabilities.RequestRelaunch"},
        {"vUrirev.capabilities.microphone.authorize", "resizeTo", "Microphone.Authorize"},
    };
    for (const auto& c : cases) {
      CefRefPtr<CefV8Value> function;
      CefRefPtr<CefV8Exception> thrown;
      ASSERT_TRUE(context->Eval(c.function, "https://app.test/x.js", 1, function, thrown)) << c.function;
      CefRefPtr<CefV8Handler> handler = function->GetFunctionHandler();
      ASSERT_TRUE(handler) << c.function;
      EXPECT_TRUE(call(handler, c.calledAs)) << c.function;
      EXPECT_THAT(sentNames(frame), ElementsAre(c.sends)) << c.function;
      if (!kept)
        kept = handler;
    }
    context->Exit();
    app->host.reset();
  }
  EXPECT_TRUE(projectionFreed);  // the kept handler holds no count on its instance

  // Called inside another renderer's page, the kept handler of the gone instance does nothing.
  CefRefPtr<voveve_testing::RendererApp> app = new voveve_testing::RendererApp();
  cef_testing::TestRenderer renderer(app);
  auto frame = renderer.CreateBrowser(voveve_testing::Dictionary(kInitialState))->mainFrame();
  CefRefPtr<CefV8Context> context = frame->GetV8Context();
  ASSERT_TRUE(context->Enter());
  EXPECT_FALSE(call(kept, "install"));
  context->Exit();
  EXPECT_TRUE(sentNames(frame).empty());
}

}  // namespace
