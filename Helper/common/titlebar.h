// The main window's titlebar as pages drive it: the application mode (full or mini) with its text
// forms, the toolbox button (enabled, tooltip, info), the titlebar button's support-view reports,
// and the messages through which page requests reach the browser process ("Titlebar.Update",
// "Titlebar.AppModeChanged", "TitlebarButton.…").
// Threading: plain copyable records; messages are sent on the renderer main thread inside a page
// call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/cef/CefValues.h"

namespace quolt {

// Travels as a 32-bit integer; a value outside the two names is kept as it came.
enum class AppMode : std::int32_t { Full = 0, Mini = 1 };

// "Full", "Mini", or the empty text for any other value.
std::string StringForAppMode(AppMode mode);
// The two names in any mix of letter case, compared whole; anything else is absent.
std::optional<AppMode> AppModeFromString(const std::string& text);
// {"appMode": int}.
CefRefPtr<CefDictionaryValue> AppModeToCefDictionary(AppMode mode);
// The "appMode" entry without a range check; absent for a null dictionary or a missing entry.
std::optional<AppMode> AppModeFromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary);

struct ToolboxButton {
  static constexpr const char* dictionaryKey = "toolboxButton";
  static constexpr const char* isEnabledKey = "isEnabled";
  static constexpr const char* tooltipKey = "tooltip";
  static constexpr const char* infoKey = "info";

  bool isEnabled = true;
  std::string tooltip;
  std::string info;

  void FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary);
  CefRefPtr<CefDictionaryValue> ToCefDictionary() const;
  friend bool operator==(const ToolboxButton&, const ToolboxButton&) = default;
};

// Holds no state: sends the virtual-camera support view's reports.
struct TitlebarButton {
  static constexpr const char* VirtualCameraSupportViewDidAppearIdentifier =
      "TitlebarButton.VirtualCameraSupportViewDidAppear";
  static constexpr const char* VirtualCameraSupportViewWillDisappearIdentifier =
      "TitlebarButton.VirtualCameraSupportViewWillDisappear";

  void ReportVirtualCameraSupportViewDidAppear() const;
  void ReportVirtualCameraSupportViewWillDisappear() const;
};

struct Titlebar {
  static constexpr const char* dictionaryKey = "titlebar";
  static constexpr const char* appModeKey = "appMode";
  static constexpr const char* updateIdentifier = "Titlebar.Update";
  static constexpr const char* appModeChangedIdentifier = "Titlebar.AppModeChanged";
  static constexpr const char* fullModeString = "Full";
  static constexpr const char* miniModeString = "Mini";

  AppMode appMode = AppMode::Full;
  TitlebarButton titlebarButton;
  ToolboxButton toolboxButton;

  Titlebar() = default;
  explicit Titlebar(CefRefPtr<CefDictionaryValue> dictionary) { FromCefDictionary(dictionary); }
  // The mode when present; the toolbox button updated in place when "toolboxButton" is present.
  void FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary);
  // {"appMode": int, "toolboxButton": {...}}.
  CefRefPtr<CefDictionaryValue> ToCefDictionary() const;

  // "Titlebar.Update" with the whole titlebar as ToCefDictionary gives it.
  void SendTitlebarUpdate() const;
  // "Titlebar.AppModeChanged" [int mode].
  static void AppModeChanged(AppMode mode);
};

}  // namespace quolt
