/*
 * Checks the object a page passes and copies it into a new dictionary for the browser process.
 * Width and height are required, the three flags fall back to defaults, and the snap block is read
 * only when the page gave one. A refusal sets the exception text and returns null, so a caller
 * gets a complete dictionary or none.
 */
#include "Helper/renderer/functions/preferred_initial_config.h"

#include <algorithm>

#include "Helper/common/v8_utility.h"

namespace quolt {

CefRefPtr<CefDictionaryValue> PreferredInitialConfig::FromArgument(const CefRefPtr<CefV8Value>& options,
                                                                   CefString& exception) {
  if (!options || !options->IsObject()) {
    exception = "setPreferredInitialConfig expects an object argument";
    return nullptr;
  }
  const std::int32_t width = GetIntFromV8(options, "width", 0);
  const std::int32_t height = GetIntFromV8(options, "height", 0);
  // The 0 passed as fallback above lets this one test catch missing sizes too: {width: 800} leaves
  // height at 0 and is refused.
  if (width < 1 || height < 1) {
    exception = "setPreferredInitialConfig: width and height must be > 0";
    return nullptr;
  }
  CefRefPtr<CefDictionaryValue> config = CefDictionaryValue::Create();
  config->SetInt("width", width);
  config->SetInt("height", height);
  config->SetBool("frameless", GetBoolFromV8(options, "frameless", false));
  config->SetBool("alwaysOnTop", GetBoolFromV8(options, "alwaysOnTop", false));
  config->SetBool("resizable", GetBoolFromV8(options, "resizable", true));

  // Without this key the result has no snap entry at all, so the receiver can tell no snapping
  // from snapping with default settings.
  if (HasExplicitV8Value(options, "snapToDefaultPosition")) {
    CefRefPtr<CefV8Value> snap = options->GetValue("snapToDefaultPosition");
    if (!snap || !snap->IsObject()) {
      exception = "setPreferredInitialConfig: snapToDefaultPosition must be an object";
      return nullptr;
    }
    const std::string position = GetStringFromV8(snap, "position", "").ToString();
    // The match is exact, including case. The message below spells out the names of snapPositions
    // by hand, so a new position has to be added in both places.
    if (std::find(snapPositions.begin(), snapPositions.end(), position) == snapPositions.end()) {
      exception =
          "setPreferredInitialConfig: snapToDefaultPosition.position must be one of inside-top-left, "
          "inside-top-right, inside-bottom-left, inside-bottom-right, inside-top-center, inside-bottom-center, "
          "inside-left-center, inside-right-center";
      return nullptr;
    }
    CefRefPtr<CefDictionaryValue> snapConfig = CefDictionaryValue::Create();
    snapConfig->SetString("position", position);
    snapConfig->SetDouble("offset", GetDoubleFromV8(snap, "offset", 0));
    snapConfig->SetBool("overridesUserPosition", GetBoolFromV8(snap, "overridesUserPosition", false));
    config->SetDictionary("snapToDefaultPosition", snapConfig);
  }
  return config;
}

}  // namespace quolt
