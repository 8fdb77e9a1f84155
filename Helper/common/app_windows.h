// The main application's windows as the browser process reports them under "appWindows" (the main
// window's floating and hidden flags), with the messages a page sends to resize, float or hide it.
// Threading: plain copyable records; messages are sent on the renderer main thread inside a page
// call.
#pragma once

#include "Platform/cef/CefTypes.h"
#include "Platform/cef/CefValues.h"

namespace quolt {

struct MainAppWindow {
  static constexpr const char* dictionaryKey = "mainAppWindow";
  static constexpr const char* isFloatingKey = "isFloating";
  static constexpr const char* isHiddenKey = "isHidden";
  static constexpr const char* resizeToIdentifier = "MainAppWindow.ResizeTo";
  static constexpr const char* setIsFloatingToIdentifier = "MainAppWindow.SetIsFloatingTo";
  static constexpr const char* setIsHiddenToIdentifier = "MainAppWindow.SetIsHiddenTo";

  bool isFloating = false;
  bool isHidden = false;

  MainAppWindow() = default;
  explicit MainAppWindow(CefRefPtr<CefDictionaryValue> dictionary) { FromCefDictionary(dictionary); }
  void FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary);

  // "MainAppWindow.ResizeTo" [int width, int height], sizes as given (the browser process clamps).
  static void ResizeTo(CefSize size);
  // "MainAppWindow.SetIsFloatingTo" [bool] and "MainAppWindow.SetIsHiddenTo" [bool].
  static void SetIsFloatingTo(bool isFloating);
  static void SetIsHiddenTo(bool isHidden);

  friend bool operator==(const MainAppWindow&, const MainAppWindow&) = default;
};

struct AppWindows {
  static constexpr const char* dictionaryKey = "appWindows";

  MainAppWindow mainAppWindow;

  AppWindows() = default;
  explicit AppWindows(CefRefPtr<CefDictionaryValue> dictionary) { FromCefDictionary(dictionary); }
  // A present "mainAppWindow" replaces the main window whole: a flag missing there becomes false.
  void FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary);
};

}  // namespace quolt
