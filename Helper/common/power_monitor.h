// Small values shown through window.vUrirev: the power-monitor report (power method, power state
// and lock state, travelling as integers and shown as fixed texts), the page interface's own
// version and the key of the main application's version dictionary.
// Threading: plain copyable records; any thread.
#pragma once

#include <cstdint>

#include "Platform/cef/CefValues.h"

namespace quolt {

enum class PowerState : std::int32_t { Unknown = 0, Suspended = 1, Normal = 2, Shutdown = 3 };
enum class PowerMethod : std::int32_t { Unknown = 0, AC = 1, Battery = 2 };
enum class LockState : std::int32_t { Unknown = 0, Locked = 1, Unlocked = 2 };

struct PowerMonitor {
  static constexpr const char* dictionaryKey = "powerMonitor";
  static constexpr const char* powerMethodKey = "powerMethod";
  static constexpr const char* powerStateKey = "powerState";
  static constexpr const char* lockStateKey = "lockState";

  static constexpr const char* unknownStateString = "Unknown";
  static constexpr const char* suspendedStateString = "Suspended";
  static constexpr const char* normalStateString = "Normal";
  static constexpr const char* shutdownStateString = "Shutdown";
  static constexpr const char* unknownMethodString = "Unknown";
  static constexpr const char* acMethodString = "AC";
  static constexpr const char* batteryMethodString = "Battery";
  static constexpr const char* unknownLockStateString = "Unknown";
  static constexpr const char* lockedStateString = "Locked";
  static constexpr const char* unlockedStateString = "Unlocked";

  PowerMethod powerMethod = PowerMethod::Unknown;
  PowerState powerState = PowerState::Unknown;
  LockState lockState = LockState::Unlocked;

  PowerMonitor() = default;
  explicit PowerMonitor(CefRefPtr<CefDictionaryValue> dictionary) { FromCefDictionary(dictionary); }
  // The three entries present, without a range check; absent ones keep their values.
  void FromCefDictionary(CefRefPtr<CefDictionaryValue> dictionary);
};

// The texts of the tables; a value outside its table gives "Unknown".
CefString PowerStateToString(PowerState state);
CefString PowerMethodToString(PowerMethod method);
CefString LockStateToString(LockState state);

struct ApiVersionDictionaryKeys {
  static constexpr const char* major = "major";
  static constexpr const char* minor = "minor";
  static constexpr const char* patch = "patch";
};

struct ApiVersion {
  std::int32_t major = 0;
  std::int32_t minor = 0;
  std::int32_t patch = 0;
  // {"major", "minor", "patch"}.
  CefRefPtr<CefDictionaryValue> ToCefDictionary() const;
};

struct AppVersion {
  static constexpr const char* dictionaryKey = "version";
};

}  // namespace quolt
