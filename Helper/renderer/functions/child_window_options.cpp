/*
 * Translates a page's options object into the flat dictionary sent to the browser process, and
 * reads hexadecimal colours. ParseOptions settles the window kind and the anchor first, because
 * the frame, stacking and tear-off defaults depend on them. The small readers above it test a
 * member's real type, so an option of the wrong type can count as absent. Some keys are left out
 * altogether when the page gave nothing usable, which keeps "not given" distinct from a default.
 */
#include "Helper/renderer/functions/child_window_options.h"

#include <cctype>
#include <cmath>
#include <optional>

#include "Helper/common/v8_utility.h"

namespace quolt {

namespace {

// The member's value when it exists and can be read.
CefRefPtr<CefV8Value> MemberOf(const CefRefPtr<CefV8Value>& object, const char* name) {
  if (!object || !object->HasValue(name))
    return nullptr;
  return object->GetValue(name);
}

// Tests the type without converting: the string "10" is no number here. NaN and the infinities
// fail too, so they never reach the rounding.
bool IsNumber(const CefRefPtr<CefV8Value>& object, const char* name) {
  CefRefPtr<CefV8Value> value = MemberOf(object, name);
  return value && (value->IsInt() || value->IsUInt() || (value->IsDouble() && std::isfinite(value->GetDoubleValue())));
}

bool IsBoolean(const CefRefPtr<CefV8Value>& object, const char* name) {
  CefRefPtr<CefV8Value> value = MemberOf(object, name);
  return value && value->IsBool();
}

// Anchor numbers rounded half away from zero into the 32-bit range, which stops one short of the
// smallest value: that one means "no position" for "x" and "y".
std::int32_t RoundAnchorNumber(double value) {
  // The limits come before lround, whose long is 32 bits wide on Windows and could not hold a
  // larger result: 3e9 gives 2147483647, and -2.5 gives -3. NaN would slip past both comparisons,
  // so the caller must have excluded it.
  if (value <= -2147483647.0)
    return -2147483647;
  if (value >= 2147483647.0)
    return 2147483647;
  return static_cast<std::int32_t>(std::lround(value));
}

struct Anchor {
  std::int32_t x, y, width, height;
  std::string edge;
};

// All or nothing: the anchor counts only when its four numbers are finite and its rounded size is
// at least 1 by 1. The edge is optional and stays empty when not given.
std::optional<Anchor> ReadAnchor(const CefRefPtr<CefV8Value>& options) {
  CefRefPtr<CefV8Value> anchor = MemberOf(options, "anchor");
  if (!anchor || !anchor->IsObject())
    return std::nullopt;
  for (const char* member : {"x", "y", "width", "height"}) {
    if (!IsNumber(anchor, member))
      return std::nullopt;
  }
  const std::int32_t width = RoundAnchorNumber(GetDoubleFromV8(anchor, "width", 0));
  const std::int32_t height = RoundAnchorNumber(GetDoubleFromV8(anchor, "height", 0));
  // Checked after rounding, so a width of 0.5 becomes 1 and passes, while 0.4 becomes 0 and drops
  // the whole anchor.
  if (width < 1 || height < 1)
    return std::nullopt;
  return Anchor{RoundAnchorNumber(GetDoubleFromV8(anchor, "x", 0)), RoundAnchorNumber(GetDoubleFromV8(anchor, "y", 0)),
                width, height, GetStringFromV8(anchor, "edge", "").ToString()};
}

// The digit must already have passed isxdigit: 'F' gives 15, but 'g' would give 16 and spill into
// the neighbouring digit.
int HexValue(char digit) {
  const int byte = static_cast<unsigned char>(digit);
  if (std::isdigit(byte))
    return byte - '0';
  return std::tolower(byte) - 'a' + 10;
}

}  // namespace

CefRefPtr<CefDictionaryValue> ChildWindowOptions::ParseOptions(CefRefPtr<CefV8Value> options) {
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  const bool dialog = GetStringFromV8(options, "type", "popup") == CefString("dialog");
  // A dialog ignores its anchor, so it also gets no tear-off keys and no frameless default.
  const std::optional<Anchor> anchor = dialog ? std::nullopt : ReadAnchor(options);

  dictionary->SetString("url", GetStringFromV8(options, "url", ""));
  dictionary->SetString("title", GetStringFromV8(options, "title", ""));
  dictionary->SetInt("width", GetIntFromV8(options, "width", 400));
  dictionary->SetInt("height", GetIntFromV8(options, "height", 300));
  dictionary->SetInt("x", GetIntFromV8(options, "x", kNoPosition));
  dictionary->SetInt("y", GetIntFromV8(options, "y", kNoPosition));
  dictionary->SetBool("centered", GetBoolFromV8(options, "centered", false));
  // A real boolean wins; otherwise an anchored popup is frameless and any other window keeps its
  // frame.
  dictionary->SetBool(
      "frameless", IsBoolean(options, "frameless") ? GetBoolFromV8(options, "frameless", false) : anchor.has_value());
  dictionary->SetBool("resizable", GetBoolFromV8(options, "resizable", true));
  dictionary->SetBool("modal", dialog);
  // Without an explicit value a popup stays on top and a dialog does not.
  dictionary->SetBool("alwaysOnTop", HasExplicitV8Value(options, "alwaysOnTop")
                                         ? GetBoolFromV8(options, "alwaysOnTop", false)
                                         : !dialog);
  // Written only for a real boolean, so a missing key means that the page did not say.
  if (IsBoolean(options, "focused"))
    dictionary->SetBool("focused", GetBoolFromV8(options, "focused", false));
  dictionary->SetString("backgroundColor", GetStringFromV8(options, "backgroundColor", ""));
  // The fallback of 0 lies outside the accepted 0.1 to 10, so a missing ratio leaves the key out.
  const double aspectRatio = GetDoubleFromV8(options, "aspectRatio", 0);
  if (std::isfinite(aspectRatio) && aspectRatio >= 0.1 && aspectRatio <= 10.0)
    dictionary->SetDouble("aspectRatio", aspectRatio);
  if (anchor) {
    dictionary->SetInt("anchorX", anchor->x);
    dictionary->SetInt("anchorY", anchor->y);
    dictionary->SetInt("anchorWidth", anchor->width);
    dictionary->SetInt("anchorHeight", anchor->height);
    if (!anchor->edge.empty())
      dictionary->SetString("anchorEdge", anchor->edge);
    dictionary->SetBool("tearOff", IsBoolean(options, "tearOff") ? GetBoolFromV8(options, "tearOff", true) : true);
    if (IsBoolean(options, "revealOnResize"))
      dictionary->SetBool("revealOnResize", GetBoolFromV8(options, "revealOnResize", false));
  }
  return dictionary;
}

bool ChildWindowOptions::ParseBackgroundColor(const std::string& text, std::uint32_t& colour) {
  if (text.empty() || text.front() != '#')
    return false;
  std::string digits = text.substr(1);
  // Doubles each digit, "1af" to "11aaff"; the list is built from the old digits before the
  // assignment replaces them.
  if (digits.size() == 3)
    digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
  if (digits.size() != 6)
    return false;
  // Starts as the opaque alpha: six shifts of four bits carry it to the top byte, so "#1af" ends
  // as 0xFF11AAFF.
  std::uint32_t value = 0xFF;
  for (const char digit : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(digit)))
      return false;
    value = (value << 4) | static_cast<std::uint32_t>(HexValue(digit));
  }
  // Assigned only once every digit has passed, so a failed parse leaves the caller's colour as it
  // was.
  colour = value;
  return true;
}

}  // namespace quolt
