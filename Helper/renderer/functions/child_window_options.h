// Child-window options: how the options object a page passes to `openChildWindow` becomes the
// dictionary of "ChildWindow.Prepare" (kind of window, size, position, frame, stacking, colour,
// aspect ratio, anchor and tear-off), and the background-colour parser that decides whether a
// blank child document is coloured. Nothing here throws or logs: an option that does not fit takes
// its default or is left out.
// Threading: ParseOptions on the renderer main thread inside a page call; ParseBackgroundColor
// anywhere. Lifetime: stateless.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/cef/CefV8.h"

namespace quolt {

struct ChildWindowOptions {
  // "x" and "y" when the page gave no position.
  static constexpr std::int32_t kNoPosition = INT32_MIN;

  // The options dictionary of a page options object (an object the caller has checked).
  static CefRefPtr<CefDictionaryValue> ParseOptions(CefRefPtr<CefV8Value> options);

  // "#rgb" or "#rrggbb" (hexadecimal digits in either case) as opaque ARGB in `colour`; false,
  // leaving `colour` alone, for any other text.
  static bool ParseBackgroundColor(const std::string& text, std::uint32_t& colour);
};

}  // namespace quolt
