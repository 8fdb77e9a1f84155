// The names of window.vUrirev's functions, and the registry names under which its page callbacks
// are kept (a callback setter's name doubles as its registry name).
// Threading: constants; any thread.
#pragma once

namespace quolt::FunctionIdentifier {

inline constexpr const char* requestRelaunch = "requestRelaunch";
inline constexpr const char* requestReboot = "requestReboot";
inline constexpr const char* authorize = "authorize";
inline constexpr const char* resizeTo = "resizeTo";
inline constexpr const char* setStateChangeCallback = "setStateChangeCallback";
inline constexpr const char* install = "install";
inline constexpr const char* uninstall = "uninstall";
inline constexpr const char* setAuthorizationChangeCallback = "setAuthorizationChangeCallback";
inline constexpr const char* setTitlebarButtonClickedCallback = "setTitlebarButtonClickedCallback";
inline constexpr const char* setTitlebarToolboxButtonClickedCallback = "setTitlebarToolboxButtonClickedCallback";
inline constexpr const char* setTitlebarModeSelectionChangedCallback = "setTitlebarModeSelectionChangedCallback";
inline constexpr const char* setMainAppWindowIsHiddenChangedCallback = "setIsHiddenChangedCallback";
inline constexpr const char* setClientsChangeCallback = "setClientsChangeCallback";
inline constexpr const char* virtualCameraSupportViewDidAppear = "onAfterVirtualCameraSupportViewOpened";
inline constexpr const char* virtualCameraSupportViewWillDisappear = "onBeforeVirtualCameraSupportViewCloses";
inline constexpr const char* setPowerStateChangedCallback = "setPowerStateChangedCallback";
inline constexpr const char* setPowerMethodChangedCallback = "setPowerMethodChangedCallback";
inline constexpr const char* setLockStateChangedCallback = "setLockStateChangedCallback";
inline constexpr const char* setMainAppWindowWasHiddenCallback = "setMainAppWindowWasHiddenCallback";

namespace Internal {
// The authorization setter's name followed by the device.
inline constexpr const char* setCameraAuthorizationChangeCallback = "setAuthorizationChangeCallbackCamera";
inline constexpr const char* setMicrophoneAuthorizationChangeCallback = "setAuthorizationChangeCallbackMicrophone";
}  // namespace Internal

}  // namespace quolt::FunctionIdentifier
