// The value types that travel between the browser process and window.vUrirev: reading from
// dictionaries, writing back, their texts, and the messages their requests send.
#include <gmock/gmock.h>

#include <functional>

#include "Helper/common/app_capabilities.h"
#include "Helper/common/app_windows.h"
#include "Helper/common/power_monitor.h"
#include "Helper/common/projection_values.h"
#include "Helper/common/titlebar.h"
#include "Helper/common/virtual_camera.h"
#include "Helper/tests/VoveveTestRenderer.h"
#include "Platform/cef/testing/LogCapture.h"
#include "Platform/cef/testing/V8TestSupport.h"

namespace {

using namespace quolt;
using voveve_testing::Dictionary;
using voveve_testing::Json;

// Empty entries still leave their commas, so seven empty strings give six commas. That keeps each
// position in the expected text tied to one field.
std::string Joined(const std::vector<std::string>& strings) {
  std::string joined;
  for (std::size_t i = 0; i < strings.size(); ++i)
    joined += (i == 0 ? "" : ",") + strings[i];
  return joined;
}

// The order is raw state, description, additional info: a default state reads {0,,} and a fully
// set one reads, for example, {2,a,b}.
std::string Describe(const DescribedState& state) {
  return "{" + std::to_string(state.rawState) + "," + state.description + "," + state.additionalInfo + "}";
}

// Flags print as 1 or 0 and the hardware texts keep a fixed order, so cpuCores "8" with os "macOS"
// reads hw=[,8,,,,macOS,]. Changing the order or a label here means changing the expected texts in
// the table below.
std::string Describe(const AppCapabilities& c) {
  const HardwareInfo& h = c.hardwareInfo;
  return "mini=" + std::to_string(c.supportsWebMiniRemote) + " v2=" + std::to_string(c.supportsScreenSharePickerV2) +
         " pickers=[" + Joined(c.supportedScreenSharePickers) + "] rotate=" + std::to_string(c.supportsOverlayRotate) +
         " camera=" + Describe(c.camera.authorization) + " microphone=" + Describe(c.microphone.authorization) +
         " hw=[" + Joined({h.cpuArch, h.cpuCores, h.gpuName, h.memory, h.model, h.os, h.osVersion}) + "]";
}

TEST(AppCapabilitiesReading, TableOfReports) {
  // `before` prepares the record, so that a row can show which old values survive the report and
  // which are overwritten.
  struct Case {
    std::function<void(AppCapabilities&)> before;
    std::string report;
    std::string expected;
  };
  const auto none = [](AppCapabilities&) {};
  // The first row doubles as the table of defaults, where supportsWebMiniRemote is the one flag
  // that starts true. In the second row the number 3 is dropped from the list and its neighbours p
  // and q stay.
  const std::vector<Case> cases = {
      {none, "{}", "mini=1 v2=0 pickers=[] rotate=0 camera={0,,} microphone={0,,} hw=[,,,,,,]"},
      {none, R"({"supportedScreenSharePickers": ["p", 3, "q"], "supportsScreenSharePickerV2": true})",
       "mini=1 v2=1 pickers=[p,q] rotate=0 camera={0,,} microphone={0,,} hw=[,,,,,,]"},
      // A picker entry that is not a list is dropped: the pickers stay.
      {[](AppCapabilities& c) { c.supportedScreenSharePickers = {"x"}; }, R"({"supportedScreenSharePickers": "p"})",
       "mini=1 v2=0 pickers=[x] rotate=0 camera={0,,} microphone={0,,} hw=[,,,,,,]"},
      // A present authorization is rebuilt whole: the old description does not survive.
      {[](AppCapabilities& c) { c.camera.authorization.description = "x"; },
       R"({"camera": {"authorization": {"rawState": 3}}})",
       "mini=1 v2=0 pickers=[] rotate=0 camera={3,,} microphone={0,,} hw=[,,,,,,]"},
      {[](AppCapabilities& c) { c.camera.authorization.description = "x"; }, R"({"camera": {}})",
       "mini=1 v2=0 pickers=[] rotate=0 camera={0,x,} microphone={0,,} hw=[,,,,,,]"},
      {[](AppCapabilities& c) { c.hardwareInfo.os = "macOS"; }, R"({"hardwareInfo": {"cpuCores": "8"}})",
       "mini=1 v2=0 pickers=[] rotate=0 camera={0,,} microphone={0,,} hw=[,8,,,,macOS,]"},
      {none,
       R"({"supportsWebMiniRemote": false, "microphone": {"authorization": {"rawState": 2, "additionalInfo": "i"}}})",
       "mini=0 v2=0 pickers=[] rotate=0 camera={0,,} microphone={2,,i} hw=[,,,,,,]"},
  };
  for (const auto& c : cases) {
    // A new record for each row keeps one row's values from leaking into the next.
    AppCapabilities capabilities;
    c.before(capabilities);
    capabilities.FromCefDictionary(Dictionary(c.report));
    EXPECT_EQ(Describe(capabilities), c.expected) << c.report;
  }
  AppCapabilities untouched;
  // A null dictionary changes nothing, so the result equals the first row, which read an empty
  // report into a default record.
  untouched.FromCefDictionary(nullptr);
  EXPECT_EQ(Describe(untouched), cases[0].expected);
}

TEST(BrowserReportReading, EntriesOfAnotherKindAreDroppedWithALogLine) {
  cef_testing::LogCapture log;
  AppCapabilities capabilities;
  capabilities.camera.authorization.description = "x";
  // Values are not converted between kinds: the integer 0 does not become false, and the integer 8
  // does not become "8". The fields keep what they held, including the description x inside
  // camera.
  capabilities.FromCefDictionary(
      Dictionary(R"({"supportsWebMiniRemote": 0, "camera": {"authorization": 5}, "hardwareInfo": {"cpuCores": 8}})"));
  EXPECT_EQ(Describe(capabilities), "mini=1 v2=0 pickers=[] rotate=0 camera={0,x,} microphone={0,,} hw=[,,,,,,]");
  EXPECT_THAT(log.Messages(),
              ::testing::ElementsAre("Dropped browser report field 'supportsWebMiniRemote': expected a boolean, got "
                                     "an integer.",
                                     "Dropped browser report field 'authorization': expected a dictionary, got an "
                                     "integer.",
                                     "Dropped browser report field 'cpuCores': expected a string, got an integer."));

  AppWindows windows;
  windows.mainAppWindow.isFloating = true;
  // Since the entry is a list and not a dictionary, the main window is not rebuilt and isFloating
  // stays true.
  windows.FromCefDictionary(Dictionary(R"({"mainAppWindow": [true]})"));
  windows.mainAppWindow.FromCefDictionary(Dictionary(R"({"isHidden": "yes"})"));
  EXPECT_TRUE(windows.mainAppWindow.isFloating);
  EXPECT_FALSE(windows.mainAppWindow.isHidden);
  PowerMonitor power(Dictionary(R"({"lockState": 1})"));
  // The double 2.0 is refused although it is a whole number, so the lock state stays Locked. An
  // explicit null is also an entry of the wrong kind, not a missing one.
  power.FromCefDictionary(Dictionary(R"({"lockState": 2.0, "powerState": null})"));
  EXPECT_EQ(power.lockState, LockState::Locked);
  EXPECT_EQ(power.powerState, PowerState::Unknown);
  EXPECT_EQ(AppModeFromCefDictionary(Dictionary(R"({"appMode": "1"})")), std::nullopt);
  // One entry of the wrong kind is enough to reject the whole status, even though the other four
  // are usable booleans.
  EXPECT_EQ(SystemVideoEffectsStatusFromCefDictionary(Dictionary(
                R"({"isPortraitEffectEnabled": true, "isCenterStageEnabled": 1, "isStudioLightEnabled": true,
                    "isBackgroundReplacementEnabled": false, "reactionEffectGesturesEnabled": false})")),
            std::nullopt);
  // Three lines came from the first report, then one each for mainAppWindow, isHidden, lockState,
  // powerState, appMode and isCenterStageEnabled, which makes nine.
  EXPECT_EQ(log.Messages().size(), 9u);
  EXPECT_EQ(log.Messages().back(),
            "Dropped browser report field 'isCenterStageEnabled': expected a boolean, got an integer.");
}

TEST(CaptureDeviceState, WritesItselfBackAndComparesEveryField) {
  // The keys appear in alphabetical order in the serialized text, not in the order in which the
  // fields are declared or read.
  EXPECT_EQ(Json(CaptureDeviceState().ToCefDictionary()), R"({"additionalInfo":"","description":"","rawState":0})");
  CaptureDeviceState a(Dictionary(R"({"rawState": 1, "description": "d", "additionalInfo": "x"})"));
  CaptureDeviceState b = a;
  EXPECT_EQ(a, b);
  // Changing only additionalInfo must make the two states unequal. If the comparison missed that
  // field, a change in it would go unnoticed.
  b.additionalInfo = "y";
  EXPECT_NE(a, b);
  EXPECT_EQ(Describe(CaptureDeviceState(nullptr)), "{0,,}");
}

TEST(VirtualCameraReading, StateUpdatesInPlaceWhileClientsAreReplaced) {
  VirtualCamera camera;
  camera.state.FromCefDictionary(Dictionary(R"({"rawState": 1, "description": "a", "additionalInfo": "b"})"));
  // The state entry is merged into the existing one: rawState becomes 2 while a and b survive. The
  // camera authorization in AppCapabilities behaves the other way and is rebuilt from its entry.
  camera.FromCefDictionary(Dictionary(R"({"state": {"rawState": 2}})"));
  EXPECT_EQ(Describe(camera.state), "{2,a,b}");

  // The number 7 is left out and the strings around it keep their order.
  camera.FromCefDictionary(Dictionary(R"({"clients": ["x", 7, "y"], "clientsKnown": true})"));
  EXPECT_EQ(Joined(camera.clients), "x,y");
  EXPECT_TRUE(camera.clientsKnown);
  // Leaving out clients and clientsKnown resets both, to an empty list and false, while the empty
  // state entry changes no field. A sender that wants to keep the list has to repeat it.
  camera.FromCefDictionary(Dictionary(R"({"state": {}})"));
  EXPECT_TRUE(camera.clients.empty());
  EXPECT_FALSE(camera.clientsKnown);
  EXPECT_EQ(Describe(camera.state), "{2,a,b}");

  // A client entry that is not a list reads as an empty list.
  camera.clients = {"z"};
  camera.FromCefDictionary(Dictionary(R"({"clients": {"0": "x"}, "clientsKnown": true})"));
  EXPECT_TRUE(camera.clients.empty());
  // A null dictionary is not treated as an empty one: clientsKnown stays true here, whereas an
  // empty report would have set it to false.
  camera.FromCefDictionary(nullptr);
  EXPECT_TRUE(camera.clientsKnown);

  VirtualCameraState state;
  state.rawState = 3;
  state.description = "d";
  EXPECT_EQ(Json(state.ToCefDictionary()), R"({"additionalInfo":"","description":"d","rawState":3})");
}

TEST(AppModeTexts, TableOfModesAndNames) {
  // The casts make enum values outside Full and Mini on purpose. They must give an empty text and
  // not read beyond the known names.
  const std::vector<std::pair<int, std::string>> texts = {{0, "Full"}, {1, "Mini"}, {2, ""}, {-1, ""}, {7, ""}};
  for (const auto& [mode, text] : texts)
    EXPECT_EQ(StringForAppMode(static_cast<AppMode>(mode)), text) << mode;

  // Letter case is ignored but the whole text must match, so "fUlL" is accepted while a leading
  // space or the longer "minimal" is not.
  const std::vector<std::pair<std::string, std::optional<AppMode>>> names = {
      {"Full", AppMode::Full}, {"full", AppMode::Full},   {"fUlL", AppMode::Full},
      {"MINI", AppMode::Mini}, {"mini", AppMode::Mini},   {"", std::nullopt},
      {" mini", std::nullopt}, {"minimal", std::nullopt}, {"Compact", std::nullopt}};
  for (const auto& [name, mode] : names)
    EXPECT_EQ(AppModeFromString(name), mode) << "'" << name << "'";

  // Reading checks the kind of the entry but not its range: 7 comes back as a mode without a name.
  // A caller that needs Full or Mini has to test for that itself.
  EXPECT_EQ(AppModeFromCefDictionary(Dictionary(R"({"appMode": 7})")), static_cast<AppMode>(7));
  EXPECT_EQ(AppModeFromCefDictionary(Dictionary("{}")), std::nullopt);
  EXPECT_EQ(AppModeFromCefDictionary(nullptr), std::nullopt);
  EXPECT_EQ(Json(AppModeToCefDictionary(AppMode::Mini)), R"({"appMode":1})");
}

TEST(WindowAndTitlebarReading, MainWindowIsReplacedWholeAndToolboxButtonInPlace) {
  AppWindows windows;
  windows.mainAppWindow.isFloating = true;
  // An absent mainAppWindow leaves the old window record alone, so isFloating stays true.
  windows.FromCefDictionary(Dictionary("{}"));
  EXPECT_TRUE(windows.mainAppWindow.isFloating);
  // A present entry builds a new window record, which is why isFloating drops to false although
  // the report does not mention it.
  windows.FromCefDictionary(Dictionary(R"({"mainAppWindow": {"isHidden": true}})"));
  EXPECT_FALSE(windows.mainAppWindow.isFloating);
  EXPECT_TRUE(windows.mainAppWindow.isHidden);

  Titlebar titlebar(Dictionary(R"({"appMode": 1, "toolboxButton": {"isEnabled": false, "info": "i"}})"));
  // The toolbox button is merged field by field: only the tooltip is set, while isEnabled false
  // and info i stay from the first dictionary. The missing appMode likewise leaves Mini in place.
  titlebar.FromCefDictionary(Dictionary(R"({"toolboxButton": {"tooltip": "t"}})"));
  EXPECT_EQ(titlebar.appMode, AppMode::Mini);
  EXPECT_FALSE(titlebar.toolboxButton.isEnabled);
  EXPECT_EQ(titlebar.toolboxButton.tooltip, "t");
  EXPECT_EQ(titlebar.toolboxButton.info, "i");

  // The serialized default shows that the toolbox button starts enabled, so a report must say
  // false explicitly to disable it.
  EXPECT_EQ(Json(Titlebar().ToCefDictionary()),
            R"({"appMode":0,"toolboxButton":{"info":"","isEnabled":true,"tooltip":""}})");
}

TEST(PowerMonitorValues, TextsAndDefaults) {
  // The same number means something different in each column; 3, for example, is Shutdown as a
  // power state but has no name as a method or lock state. Values without a name give "Unknown",
  // not an empty text.
  const std::vector<std::tuple<int, std::string, std::string, std::string>> texts = {
      // value, power state, power method, lock state
      {0, "Unknown", "Unknown", "Unknown"}, {1, "Suspended", "AC", "Locked"},
      {2, "Normal", "Battery", "Unlocked"}, {3, "Shutdown", "Unknown", "Unknown"},
      {4, "Unknown", "Unknown", "Unknown"}, {-1, "Unknown", "Unknown", "Unknown"}};
  for (const auto& [value, state, method, lock] : texts) {
    EXPECT_EQ(PowerStateToString(static_cast<PowerState>(value)).ToString(), state) << value;
    EXPECT_EQ(PowerMethodToString(static_cast<PowerMethod>(value)).ToString(), method) << value;
    EXPECT_EQ(LockStateToString(static_cast<LockState>(value)).ToString(), lock) << value;
  }
  const PowerMonitor fresh(Dictionary("{}"));
  EXPECT_EQ(fresh.powerMethod, PowerMethod::Unknown);
  EXPECT_EQ(fresh.powerState, PowerState::Unknown);
  // The default lock state is Unlocked, which is number 2, and not the zero value Unknown. This is
  // why a power report that omits lockState reads as unlocked.
  EXPECT_EQ(fresh.lockState, LockState::Unlocked);
  EXPECT_EQ(PowerMonitor(Dictionary(R"({"lockState": 1})")).lockState, LockState::Locked);
  // The number is stored without a range check, so 9 survives in the record and only its text
  // becomes "Unknown".
  EXPECT_EQ(PowerMonitor(Dictionary(R"({"powerState": 9})")).powerState, static_cast<PowerState>(9));
  EXPECT_EQ(Json(ApiVersion{1, 57, 0}.ToCefDictionary()), R"({"major":1,"minor":57,"patch":0})");
}

TEST(SystemVideoEffectsStatusValues, OnlyAWholeStatusIsRead) {
  // Four of the five required flags; reading this alone must give no status, because there is no
  // default for the missing one.
  const std::string five = R"("isPortraitEffectEnabled": true, "isCenterStageEnabled": false,
      "isStudioLightEnabled": true, "isBackgroundReplacementEnabled": false)";
  EXPECT_EQ(SystemVideoEffectsStatusFromCefDictionary(Dictionary("{" + five + "}")), std::nullopt);
  // Adding the fifth flag completes the status. The extra entry "other" is ignored, even though it
  // is an integer among booleans.
  auto status = SystemVideoEffectsStatusFromCefDictionary(
      Dictionary("{" + five + R"(, "reactionEffectGesturesEnabled": true, "other": 1})"));
  ASSERT_TRUE(status);
  // The alternating values make an exchange of two neighbouring fields visible.
  EXPECT_EQ(*status, (SystemVideoEffectsStatus{true, false, true, false, true}));
  EXPECT_EQ(SystemVideoEffectsStatusFromCefDictionary(nullptr), std::nullopt);
  EXPECT_EQ(Json(ToCefDictionary(*status)),
            R"({"isBackgroundReplacementEnabled":false,"isCenterStageEnabled":false,"isPortraitEffectEnabled":true,)"
            R"("isStudioLightEnabled":true,"reactionEffectGesturesEnabled":true})");
}

TEST(LoginItemInstallerStatusValues, TextsStayInsideTheirTableAndUnknownNumbersKeepThePreviousStatus) {
  // The numbers -1 and 4 lie just outside the four names and must give an empty text.
  const std::vector<std::pair<int, std::string>> texts = {
      {0, "unavailable"}, {1, "notInstalled"}, {2, "enabled"}, {3, "disabled"}, {4, ""}, {-1, ""}};
  for (const auto& [value, text] : texts)
    EXPECT_EQ(ToString(static_cast<LoginItemInstallerStatus>(value)), text);

  cef_testing::LogCapture log;
  // A number within 0 to 3 wins over the previous status passed as second argument, and nothing is
  // logged.
  EXPECT_EQ(LoginItemInstallerStatusFromRaw(2, LoginItemInstallerStatus::disabled), LoginItemInstallerStatus::enabled);
  EXPECT_TRUE(log.Messages().empty());
  // For 9 the previous status is returned, so an unrecognized number leaves the caller with
  // disabled instead of an invalid enum value.
  EXPECT_EQ(LoginItemInstallerStatusFromRaw(9, LoginItemInstallerStatus::disabled), LoginItemInstallerStatus::disabled);
  EXPECT_THAT(log.Messages(),
              ::testing::ElementsAre("Ignored login-item status 9: expected 0 to 3; keeping 'disabled'."));
}

// Requests leave through the frame of the current context.
class ValueTypeRequests : public cef_test_support::V8Test {};

TEST_F(ValueTypeRequests, EachRequestSendsItsMessage) {
  // Each row pairs a request with the message name and the serialized argument list it must
  // produce. A request without arguments sends an empty list, and the app mode travels as its
  // number, so Mini is [1].
  const std::vector<std::tuple<std::function<void()>, std::string, std::string>> cases = {
      {[] { AppCapabilities().RequestRelaunch(); }, "AppCapabilities.RequestRelaunch", "[]"},
      {[] { AppCapabilities().RequestReboot(); }, "AppCapabilities.RequestReboot", "[]"},
      {[] { Camera().Authorize(); }, "Camera.Authorize", "[]"},
      {[] { Microphone().Authorize(); }, "Microphone.Authorize", "[]"},
      {[] { VirtualCamera().Install(); }, "VirtualCamera.Install", "[]"},
      {[] { VirtualCamera().Uninstall(); }, "VirtualCamera.Uninstall", "[]"},
      {[] { VirtualCamera().Authorize(); }, "VirtualCamera.Authorize", "[]"},
      {[] { MainAppWindow::ResizeTo(CefSize(800, 600)); }, "MainAppWindow.ResizeTo", "[800,600]"},
      {[] { MainAppWindow::SetIsFloatingTo(true); }, "MainAppWindow.SetIsFloatingTo", "[true]"},
      {[] { MainAppWindow::SetIsHiddenTo(false); }, "MainAppWindow.SetIsHiddenTo", "[false]"},
      {[] { Titlebar(Dictionary(R"({"appMode": 1})")).SendTitlebarUpdate(); }, "Titlebar.Update",
       R"([{"appMode":1,"toolboxButton":{"info":"","isEnabled":true,"tooltip":""}}])"},
      {[] { Titlebar::AppModeChanged(AppMode::Mini); }, "Titlebar.AppModeChanged", "[1]"},
      {[] { TitlebarButton().ReportVirtualCameraSupportViewDidAppear(); },
       "TitlebarButton.VirtualCameraSupportViewDidAppear", "[]"},
      {[] { TitlebarButton().ReportVirtualCameraSupportViewWillDisappear(); },
       "TitlebarButton.VirtualCameraSupportViewWillDisappear", "[]"},
  };
  for (const auto& [request, name, arguments] : cases) {
    request();
    // Taking the messages also empties the frame's list, so the next row again expects exactly
    // one.
    auto sent = frame_->TakeSent();
    // The checks below read the first element, so the row has to stop here if nothing was sent.
    ASSERT_EQ(sent.size(), 1u) << name;
    EXPECT_EQ(sent[0].target, PID_BROWSER);
    EXPECT_EQ(sent[0].message->GetName().ToString(), name);
    EXPECT_EQ(voveve_testing::Json(sent[0].message->GetArgumentList()), arguments) << name;
  }
}

TEST(ValueTypeRequestsOutsideAPageCall, AreDroppedWithALogLine) {
  cef_testing::TestRenderer renderer;
  // The frame exists, but no context is entered. Requests find their frame through the current
  // context, so this one has nowhere to go.
  auto frame = renderer.CreateBrowser()->mainFrame();
  cef_testing::LogCapture log;
  VirtualCamera().Install();
  EXPECT_TRUE(frame->sent().empty());
  EXPECT_THAT(log.Messages(),
              ::testing::ElementsAre("Dropped process message 'VirtualCamera.Install': no current V8 context."));
}

}  // namespace
