// JSCallbackHandler: the bridge functions through which a web application talks to the main
// application outside window.vUrirev: its start-up report (build, theme, release track, features
// and supported stream-deck actions), native callbacks and property-change notices, the mini
// remote's visibility, stage rendering and broadcast mode, the window's sizes, leaving the window
// out of screen shares and pushing and popping frames. Each call is checked and becomes one message
// to the browser process; nothing comes back.
// Threading: renderer main thread only, inside page calls.
// Lifetime: counted and stateless; the renderer application owns one, page functions hold it too.
#pragma once

#include <array>
#include <string>

#include "Platform/cef/CefV8Call.h"

namespace quolt {

class JSCallbackHandler final : public CefV8DirectHandler {
 public:
  // Installed together, in this order, on every context's global object (the rows of
  // BridgeFunctions.def).
  static constexpr std::array kFunctionNames = {
#define BRIDGE_FUNCTION(name, builder) name,
#include "Helper/renderer/functions/BridgeFunctions.def"
  };
  // Installed last of all, apart from the others.
  static constexpr const char* kEnterBroadcastModeFunctionName = "quolt_enterBroadcastMode";

  bool Call(CefV8Call& call) override;

 private:
  IMPLEMENT_REFCOUNTING(JSCallbackHandler);
};

// Most elements a page array copied into a message may hold.
inline constexpr int kMaxCopiedArrayLength = 100000;

// Copies a page array into `list` element by element: booleans, 32-bit integers, other numbers as
// doubles, null, strings, and dates as their ISO 8601 text in UTC (null for an invalid date); any
// other element, or one that cannot be read, stays null. An empty array leaves the list as it is.
// False, with the list untouched, for an array longer than kMaxCopiedArrayLength.
bool CefV8ArrayToListValue(CefRefPtr<CefV8Value> array, CefRefPtr<CefListValue> list);

// The page's `VoveveBridge.streamdeck_supported_actions` as a list, or null when the current
// context has none, it is not an array, reading it threw (the exception is logged and cleared) or
// it is too long to copy.
CefRefPtr<CefListValue> ReadStreamDeckSupportedActions();

// A time in milliseconds since 1970 as ISO 8601 text in UTC ("2024-05-01T12:30:00.250Z"); years
// outside 0 to 9999 are written with a sign and six digits, as page script writes them.
std::string IsoDateText(double millisecondsSinceUnixEpoch);

}  // namespace quolt
