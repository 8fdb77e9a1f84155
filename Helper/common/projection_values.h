// Values and names shared by window.vUrirev's projections and the browser process: the status of
// the system video effects, the login-item status with its texts, and the dictionary keys,
// message names and event names of the system-video-effects, login-item, window-overlay and
// event-proxy projections.
// Threading: constants and plain values; the status readers log on the renderer main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/cef/CefValues.h"

namespace quolt {

struct SystemVideoEffectsMonitorKeys {
  static constexpr const char* dictionary = "SystemVideoEffects.Key.State";
  static constexpr const char* status = "SystemVideoEffects.Key.Status";
  static constexpr const char* isPortraitEffectEnabled = "isPortraitEffectEnabled";
  static constexpr const char* isCenterStageEnabled = "isCenterStageEnabled";
  static constexpr const char* isStudioLightEnabled = "isStudioLightEnabled";
  static constexpr const char* isBackgroundReplacementEnabled = "isBackgroundReplacementEnabled";
  static constexpr const char* reactionEffectGesturesEnabled = "reactionEffectGesturesEnabled";
};

struct SystemVideoEffectsMonitorMessageNames {
  static constexpr const char* stateUpdate = "SystemVideoEffects.Message.StateUpdate";
  static constexpr const char* showSystemUI = "SystemVideoEffects.Message.ShowSystemUI";
};

struct SystemVideoEffectsStatus {
  bool isPortraitEffectEnabled = false;
  bool isCenterStageEnabled = false;
  bool isStudioLightEnabled = false;
  bool isBackgroundReplacementEnabled = false;
  bool reactionEffectGesturesEnabled = false;
  friend bool operator==(const SystemVideoEffectsStatus&, const SystemVideoEffectsStatus&) = default;
};

// The five flags, set in field order.
CefRefPtr<CefDictionaryValue> ToCefDictionary(const SystemVideoEffectsStatus& status);
// Absent for a null dictionary and whenever one of the five keys is missing.
std::optional<SystemVideoEffectsStatus> SystemVideoEffectsStatusFromCefDictionary(
    CefRefPtr<CefDictionaryValue> dictionary);

enum class LoginItemInstallerStatus : std::int32_t { unavailable = 0, notInstalled = 1, enabled = 2, disabled = 3 };

// "unavailable", "notInstalled", "enabled", "disabled"; the empty text for a value outside 0 to 3.
std::string ToString(LoginItemInstallerStatus status);
// The status a raw number from the browser process stands for; a number outside 0 to 3 keeps
// `previous` and writes one error line.
LoginItemInstallerStatus LoginItemInstallerStatusFromRaw(std::int32_t raw, LoginItemInstallerStatus previous);

struct LoginItemInstallerKeys {
  static constexpr const char* dictionary = "LoginItemInstaller.Key.State";
  static constexpr const char* status = "LoginItemInstaller.Key.Status";
};

struct LoginItemInstallerMessageNames {
  static constexpr const char* stateUpdate = "LoginItemInstaller.Message.StateUpdate";
  static constexpr const char* install = "LoginItemInstaller.Message.Install";
  static constexpr const char* uninstall = "LoginItemInstaller.Message.Uninstall";
};

struct WindowOverlayKeys {
  static constexpr const char* dictionary = "WindowOverlay.Key.State";
};

struct WindowOverlayMessageNames {
  static constexpr const char* drawCursors = "WindowOverlay.Message.DrawCursors";
  static constexpr const char* setDebugIsEnabled = "WindowOverlay.Message.SetDebugIsEnabled";
  static constexpr const char* stateUpdate = "WindowOverlay.Message.StateUpdate";
};

struct EventProxyKeys {
  static constexpr const char* dictionary = "EventProxy.Dictionary";
  static constexpr const char* eventPayload = "payload";
};

struct EventProxyMessageNames {
  static constexpr const char* emitEvent = "EventProxy.Message.EmitEvent";
  static constexpr const char* handleEvent = "EventProxy.Message.HandleEvent";
  static constexpr const char* stateUpdate = "EventProxy.Message.StateUpdate";
  static constexpr const char* emitterReady = "EventProxy.Message.EmitterReady";
};

// Names of the events that travel through the event proxy, shared with the browser process.
struct EventProxyEventNames {
  // Web to hybrid.
  static constexpr const char* openScreenCapturePrivacySystemSettings = "openScreenCapturePrivacySystemSettings";
  static constexpr const char* dismissDrawPickerSelection = "dismissDrawPickerSelection";
  static constexpr const char* confirmDrawPickerSelection = "confirmDrawPickerSelection";
  static constexpr const char* screenshareMediaCounterStart = "screenshareMediaCounterStart";
  static constexpr const char* screenshareMediaCounterCancel = "screenshareMediaCounterCancel";
  static constexpr const char* openScreenshareTesterPopup = "openScreenshareTesterPopup";
  static constexpr const char* closeScreenshareTesterPopup = "closeScreenshareTesterPopup";
  // Hybrid to web.
  static constexpr const char* getScreenshareMediaSuccess = "getScreenshareMediaSuccess";
  static constexpr const char* getScreenshareMediaError = "getScreenshareMediaError";
  static constexpr const char* getAvailableScreensResult = "getAvailableScreensResult";
  static constexpr const char* screenshareMediaCounterStopped = "screenshareMediaCounterStopped";
  static constexpr const char* snapToDefaultPositionResult = "snapToDefaultPositionResult";
  static constexpr const char* screenshareTesterPopupOpened = "screenshareTesterPopupOpened";
  static constexpr const char* screenshareTesterPopupClosed = "screenshareTesterPopupClosed";
  static constexpr const char* userRequestedRecordingScreen = "userRequestedRecordingScreen";
  static constexpr const char* userRequestedRecordingWindow = "userRequestedRecordingWindow";
  static constexpr const char* userRequestedRecordingArea = "userRequestedRecordingArea";
  static constexpr const char* userRequestedRecordingCamera = "userRequestedRecordingCamera";
  static constexpr const char* cameraUserToggledNameTag = "Camera.userToggledNameTag";
  static constexpr const char* cameraUserToggledFilter = "Camera.userToggledFilter";
  static constexpr const char* cameraUserRequestedVisualsSearch = "Camera.userRequestedVisualsSearch";
  static constexpr const char* cameraOverlayModeChanged = "Camera.overlayModeChanged";
  static constexpr const char* cameraGlobalShortcutsChanged = "Camera.globalShortcutsChanged";
  // Web to hybrid.
  static constexpr const char* cameraOverlaySetPlacement = "Camera.overlay.setPlacement";
  static constexpr const char* cameraOverlaySetOrientation = "Camera.overlay.setOrientation";
  static constexpr const char* cameraOverlaySetRailSizes = "Camera.overlay.setRailSizes";
  static constexpr const char* cameraOverlayPickCallWindow = "Camera.overlay.pickCallWindow";
  // Hybrid to web.
  static constexpr const char* cameraOverlayAttached = "Camera.overlay.attached";
  static constexpr const char* cameraOverlayDetached = "Camera.overlay.detached";
  static constexpr const char* cameraOverlayPlacementBlocked = "Camera.overlay.placementBlocked";
  static constexpr const char* cameraOverlayOtherCallWindowsChanged = "Camera.overlay.otherCallWindowsChanged";
  static constexpr const char* cameraOverlayOccluded = "Camera.overlay.occluded";
  static constexpr const char* settingsChangedSuccess = "settings.changed.success";
  static constexpr const char* settingsChangedFailed = "settings.changed.failed";
  static constexpr const char* windowShareReconnectResult = "windowShare.reconnectResult";
};

}  // namespace quolt
