#include "Helper/common/power_monitor.h"

#include <array>

#include "Helper/common/voveve_value_support.h"

namespace quolt {

namespace {

// The text at the value's position in the table, or the table's first text ("Unknown").
template <std::size_t N>
CefString TextAt(const std::array<const char*, N>& table, std::int32_t value) {
  return value >= 0 && static_cast<std::size_t>(value) < N ? table[static_cast<std::size_t>(value)] : table[0];
}

template <class Enum>
void ReadEnumIfPresent(const CefRefPtr<CefDictionaryValue>& dictionary, const char* key, Enum& field) {
  auto raw = static_cast<std::int32_t>(field);
  ReadIfPresent(dictionary, key, raw);
  field = static_cast<Enum>(raw);
}

}  // namespace

void PowerMonitor::FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary) {
  ReadEnumIfPresent(dictionary, powerMethodKey, powerMethod);
  ReadEnumIfPresent(dictionary, powerStateKey, powerState);
  ReadEnumIfPresent(dictionary, lockStateKey, lockState);
}

CefString PowerStateToString(PowerState state) {
  static constexpr std::array<const char*, 4> kTexts = {
      PowerMonitor::unknownStateString, PowerMonitor::suspendedStateString, PowerMonitor::normalStateString,
      PowerMonitor::shutdownStateString};
  return TextAt(kTexts, static_cast<std::int32_t>(state));
}

CefString PowerMethodToString(PowerMethod method) {
  static constexpr std::array<const char*, 3> kTexts = {PowerMonitor::unknownMethodString, PowerMonitor::acMethodString,
                                                        PowerMonitor::batteryMethodString};
  return TextAt(kTexts, static_cast<std::int32_t>(method));
}

CefString LockStateToString(LockState state) {
  static constexpr std::array<const char*, 3> kTexts = {
      PowerMonitor::unknownLockStateString, PowerMonitor::lockedStateString, PowerMonitor::unlockedStateString};
  return TextAt(kTexts, static_cast<std::int32_t>(state));
}

CefRefPtr<CefDictionaryValue> ApiVersion::ToCefDictionary() const {
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  dictionary->SetInt(ApiVersionDictionaryKeys::major, major);
  dictionary->SetInt(ApiVersionDictionaryKeys::minor, minor);
  dictionary->SetInt(ApiVersionDictionaryKeys::patch, patch);
  return dictionary;
}

}  // namespace quolt
