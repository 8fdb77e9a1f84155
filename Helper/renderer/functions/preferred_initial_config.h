// PreferredInitialConfig: how a page asks the browser process to show its window first (size,
// frame, stacking, resizing and an optional snap position), read from the object the page passes
// to `setPreferredInitialConfig` into the dictionary of the "setPreferredInitialConfig" message.
// Threading: renderer main thread, inside a page call (needs the calling context).
// Lifetime: stateless.
#pragma once

#include <array>
#include <string_view>

#include "Platform/cef/CefV8.h"

namespace quolt {

struct PreferredInitialConfig {
  static constexpr const char* setMessage = "setPreferredInitialConfig";
  static constexpr std::array<std::string_view, 8> snapPositions = {
      "inside-top-left",   "inside-top-right",     "inside-bottom-left", "inside-bottom-right",
      "inside-top-center", "inside-bottom-center", "inside-left-center", "inside-right-center"};

  // The configuration dictionary of the call's first argument (null when there is none), or null
  // with the page's exception text set when the argument is refused.
  static CefRefPtr<CefDictionaryValue> FromArgument(const CefRefPtr<CefV8Value>& options, CefString& exception);
};

}  // namespace quolt
