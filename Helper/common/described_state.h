// DescribedState: a state the browser process reports as a number with a description and extra
// information, passed on to pages without being interpreted. The capture-device authorization and
// the virtual camera's state both have this shape.
// Threading: a plain copyable value; its dictionary operations run on the renderer main thread.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/cef/CefValues.h"

namespace quolt {

struct DescribedState {
  static constexpr const char* rawStateKey = "rawState";
  static constexpr const char* descriptionKey = "description";
  static constexpr const char* additionalInfoKey = "additionalInfo";

  std::int32_t rawState = 0;
  std::string description;
  std::string additionalInfo;

  // Reads the keys present ("rawState", "description", "additionalInfo"); others keep their value.
  void FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary);
  // {"rawState": int, "description": string, "additionalInfo": string}.
  CefRefPtr<CefDictionaryValue> ToCefDictionary() const;

  friend bool operator==(const DescribedState&, const DescribedState&) = default;
};

}  // namespace quolt
