// window.vUrirev as each context receives it: its members in order, what each shows, objects of
// the same context, contexts created later, and initial state of the wrong kinds.
#include <gmock/gmock.h>

#include "Helper/tests/VoveveFixture.h"
#include "Platform/cef/testing/LogCapture.h"

namespace {

using voveve_testing::Dictionary;
using voveve_testing::FakeProjection;
using voveve_testing::VoveveFixture;

constexpr const char* kTopLevelFunctions =
    R"("setTitlebarButtonClickedCallback","setTitlebarToolboxButtonClickedCallback",)"
    R"("setTitlebarModeSelectionChangedCallback","setMainAppWindowWasHiddenCallback","requestRelaunch",)"
    R"("requestReboot","onAfterVirtualCameraSupportViewOpened","onBeforeVirtualCameraSupportViewCloses",)"
    R"("setPowerMethodChangedCallback","setPowerStateChangedCallback","setLockStateChangedCallback")";

constexpr const char* kFullState = R"({
  "version": {"build": "4.2"},
  "appCapabilities": {"supportsOverlayRotate": true, "supportedScreenSharePickers": ["v2"],
                      "camera": {"authorization": {"rawState": 3, "description": "Authorized"}},
                      "microphone": {"authorization": {"rawState": 1}},
                      "hardwareInfo": {"cpuCores": "8"}},
  "appWindows": {"mainAppWindow": {"isFloating": true, "extra": 1}, "other": "kept"},
  "virtualCamera": {"state": {"rawState": 2, "description": "Installed"}, "clients": ["Zoom"], "clientsKnown": true},
  "powerMonitor": {"powerState": 2, "lockState": 1},
  "titlebar": {"appMode": 1, "toolboxButton": {"tooltip": "Tools"}}
})";

class VoveveObject : public VoveveFixture {};

TEST_F(VoveveObject, MembersFollowInTheirOrderWithTheirContent) {
  Start(kFullState);
  EXPECT_EQ(Js(main_, "Object.keys(vUrirev)"),
            std::string(R"(["version","apiVersion","capabilities","windows","virtualCamera","powerMonitor",)") +
                kTopLevelFunctions + R"(,"titlebar"])");
  EXPECT_EQ(Js(main_, "vUrirev.version"), R"({"build":"4.2","api":{"major":1,"minor":57,"patch":0}})");
  EXPECT_EQ(Js(main_, "vUrirev.apiVersion"), R"({"major":1,"minor":57,"patch":0})");
  EXPECT_EQ(Js(main_, "vUrirev.capabilities.camera"), R"({"authorization":{"description":"Authorized","rawState":3}})");
  EXPECT_EQ(Js(main_, "Object.keys(vUrirev.capabilities.camera)"),
            R"(["authorization","setAuthorizationChangeCallback","authorize"])");
  EXPECT_EQ(Js(main_, "Object.keys(vUrirev.capabilities.microphone)"),
            R"(["authorization","setAuthorizationChangeCallback","authorize"])");
  EXPECT_EQ(Js(main_, "[vUrirev.capabilities.supportsOverlayRotate, vUrirev.capabilities.hardwareInfo]"),
            R"([true,{"cpuCores":"8"}])");
  // The main window is replaced by accessors and functions; other entries stay plain data.
  EXPECT_EQ(Js(main_, "Object.keys(vUrirev.windows)"), R"(["other","mainAppWindow"])");
  EXPECT_EQ(Js(main_, "Object.keys(vUrirev.windows.mainAppWindow)"),
            R"(["isFloating","isHidden","resizeTo","setIsHiddenChangedCallback"])");
  EXPECT_EQ(Js(main_, "[vUrirev.windows.mainAppWindow.isFloating, vUrirev.windows.mainAppWindow.isHidden]"),
            "[true,false]");
  EXPECT_EQ(Js(main_, "Object.keys(vUrirev.virtualCamera)"),
            R"(["clients","clientsKnown","state","setStateChangeCallback","setClientsChangeCallback","install",)"
            R"("uninstall","authorize"])");
  EXPECT_EQ(Js(main_, "[vUrirev.virtualCamera.state, vUrirev.virtualCamera.clients]"),
            R"([{"description":"Installed","rawState":2},["Zoom"]])");
  EXPECT_EQ(Js(main_, "vUrirev.powerMonitor"),
            R"({"powerMethod":"Unknown","powerState":"Normal","lockState":"Locked"})");
  EXPECT_EQ(Js(main_, "vUrirev.titlebar"),
            R"({"appMode":"Mini","toolboxButton":{"isEnabled":true,"tooltip":"Tools","info":""}})");
}

TEST_F(VoveveObject, TitlebarAloneGivesTheFixedMembersOnly) {
  Start(R"({"titlebar": {"appMode": 1}})");
  EXPECT_EQ(Js(main_, "Object.keys(vUrirev)"),
            std::string(R"(["apiVersion",)") + kTopLevelFunctions + R"(,"titlebar"])");
  EXPECT_EQ(Js(main_, "vUrirev.titlebar.appMode"), R"("Mini")");
  EXPECT_EQ(Js(main_, "typeof vUrirev.requestReboot"), R"("function")");
}

TEST_F(VoveveObject, AMainWindowEntryIsReplacedEvenWhenTheWindowsDictionaryLacksIt) {
  Start(R"({"appWindows": {}})");
  EXPECT_EQ(Js(main_, "vUrirev.windows"), R"({"mainAppWindow":{"isFloating":false,"isHidden":false}})");
}

TEST_F(VoveveObject, EntriesOfTheWrongKindGiveNullMembersOrDefaults) {
  Start(R"({"version": 1, "appCapabilities": 2, "appWindows": "x", "virtualCamera": true, "powerMonitor": 3})");
  EXPECT_EQ(Js(main_, "'version' in vUrirev"), "false");
  EXPECT_EQ(Js(main_, "[vUrirev.capabilities, vUrirev.windows, vUrirev.virtualCamera]"), "[null,null,null]");
  EXPECT_EQ(Js(main_, "vUrirev.powerMonitor"),
            R"({"powerMethod":"Unknown","powerState":"Unknown","lockState":"Unlocked"})");
}

TEST_F(VoveveObject, FunctionsAreAttachedOnlyToObjects) {
  Start(R"({"appCapabilities": {"camera": 5, "microphone": {"authorization": {"rawState": 1}}}})");
  EXPECT_EQ(Js(main_, "vUrirev.capabilities.camera"), "5");
  EXPECT_EQ(Js(main_, "typeof vUrirev.capabilities.microphone.authorize"), R"("function")");
  EXPECT_EQ(Js(main_, "'camera' in vUrirev.capabilities && 'microphone' in vUrirev.capabilities"), "true");
  // An update of a member that is not an object leaves it alone.
  Deliver(main_, "reportAppCapabilities", R"({"camera": {"authorization": {"rawState": 3}}})");
  EXPECT_EQ(Js(main_, "vUrirev.capabilities.camera"), "5");
  EXPECT_EQ(capabilities().appCapabilities().camera.authorization.rawState, 3);
  Run(main_, "vUrirev.virtualCamera = 7;");
  Deliver(main_, "reportVirtualCamera", R"({"state": {"rawState": 3}})");
  EXPECT_EQ(Js(main_, "vUrirev.virtualCamera"), "7");
}

TEST_F(VoveveObject, VUrirevCannotBeReplacedDeletedOrEnumerated) {
  Start("{}");
  Run(main_, "vUrirev = 1; delete window.vUrirev;");
  EXPECT_EQ(Js(main_, "[typeof vUrirev, Object.keys(window).includes('vUrirev')]"), R"(["object",false])");
}

TEST_F(VoveveObject, AContextGetsOneObjectHoweverItIsAskedFor) {
  Start("{}");
  CefRefPtr<CefV8Context> context = main_->GetV8Context();
  ASSERT_TRUE(context->Enter());
  CefRefPtr<CefV8Context> sameContextOtherHandle = CefV8Context::GetCurrentContext();
  context->Exit();
  ASSERT_NE(sameContextOtherHandle.get(), context.get());
  auto first = capabilities().CreateCefV8ObjectInContext(context);
  auto second = capabilities().CreateCefV8ObjectInContext(sameContextOtherHandle);
  EXPECT_TRUE(first->IsSame(second));
  EXPECT_EQ(capabilities().objectCount(), 1u);
  EXPECT_EQ(capabilities().VoveveCapabilitiesV8ObjectForContext(sameContextOtherHandle).get(), first.get());
}

TEST_F(VoveveObject, EachFrameGetsItsOwnObjectAndLaterContextsStartFromTheNewestState) {
  Start(R"({"appCapabilities": {"supportsOverlayRotate": false}})");
  auto child = AddFrame("child");
  EXPECT_EQ(capabilities().objectCount(), 2u);
  Run(main_, "vUrirev.mark = 'main';");
  EXPECT_EQ(Js(child, "vUrirev.mark"), "undefined");

  Deliver(main_, "reportAppCapabilities", R"({"supportsOverlayRotate": true})");
  // Objects built earlier keep what they were built with ...
  EXPECT_EQ(Js(child, "vUrirev.capabilities.supportsOverlayRotate"), "false");
  // ... and a new document of the frame starts from the stored state.
  renderer_->Navigate(child);
  EXPECT_EQ(Js(child, "vUrirev.capabilities.supportsOverlayRotate"), "true");
  EXPECT_EQ(capabilities().objectCount(), 2u);
}

TEST_F(VoveveObject, WithoutStoredStateTheObjectIsEmptyAndNotRecorded) {
  cef_testing::TestRenderer renderer;
  auto frame = renderer.CreateBrowser()->mainFrame();
  CefRefPtr<quolt::VoveveCapabilities> capabilities = new quolt::VoveveCapabilities(nullptr);
  auto object = capabilities->CreateCefV8ObjectInContext(frame->GetV8Context());
  ASSERT_TRUE(object);
  frame->GetV8Context()->Enter();
  std::vector<CefString> keys;
  EXPECT_TRUE(object->GetKeys(keys));
  frame->GetV8Context()->Exit();
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(capabilities->objectCount(), 0u);
}

TEST_F(VoveveObject, ProjectionsAttachInListOrderAfterTheOwnMembers) {
  std::vector<std::string> journal;
  Start(R"({"first": "one", "second": "two"})", [&] {
    return quolt::VoveveCapabilities::ProjectionList{new FakeProjection("first", {}, &journal),
                                                     new FakeProjection("second", {}, &journal),
                                                     new FakeProjection("third", {}, &journal)};
  });
  EXPECT_THAT(journal, ::testing::ElementsAre("first attach", "second attach", "third attach"));
  EXPECT_EQ(Js(main_, "Object.keys(vUrirev).slice(-3)"), R"(["titlebar","first","second"])");
}

TEST_F(VoveveObject, BuildingLogsNothing) {
  cef_testing::LogCapture log;
  Start(kFullState);
  AddFrame("child");
  EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
