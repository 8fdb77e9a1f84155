#include "Helper/common/projection_values.h"

#include <array>

#include "Helper/common/voveve_value_support.h"
#include "Platform/cef/CefLogging.h"

namespace quolt {

namespace {

using Keys = SystemVideoEffectsMonitorKeys;

// The five flags with their keys, in field order.
constexpr std::array<std::pair<const char*, bool SystemVideoEffectsStatus::*>, 5> kEffectFlags = {{
    {Keys::isPortraitEffectEnabled, &SystemVideoEffectsStatus::isPortraitEffectEnabled},
    {Keys::isCenterStageEnabled, &SystemVideoEffectsStatus::isCenterStageEnabled},
    {Keys::isStudioLightEnabled, &SystemVideoEffectsStatus::isStudioLightEnabled},
    {Keys::isBackgroundReplacementEnabled, &SystemVideoEffectsStatus::isBackgroundReplacementEnabled},
    {Keys::reactionEffectGesturesEnabled, &SystemVideoEffectsStatus::reactionEffectGesturesEnabled},
}};

constexpr std::array<const char*, 4> kLoginItemInstallerStatusStrings = {"unavailable", "notInstalled", "enabled",
                                                                         "disabled"};

bool IsKnown(std::int32_t raw) {
  return raw >= 0 && static_cast<std::size_t>(raw) < kLoginItemInstallerStatusStrings.size();
}

}  // namespace

CefRefPtr<CefDictionaryValue> ToCefDictionary(const SystemVideoEffectsStatus& status) {
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  for (const auto& [key, flag] : kEffectFlags)
    dictionary->SetBool(key, status.*flag);
  return dictionary;
}

std::optional<SystemVideoEffectsStatus> SystemVideoEffectsStatusFromCefDictionary(
    CefRefPtr<CefDictionaryValue> dictionary) {
  if (!dictionary)
    return std::nullopt;
  // A flag missing or of another kind (dropped with a log line) leaves no whole status.
  for (const auto& entry : kEffectFlags) {
    if (!HasEntryOfType(dictionary, entry.first, VTYPE_BOOL))
      return std::nullopt;
  }
  SystemVideoEffectsStatus status;
  for (const auto& [key, flag] : kEffectFlags)
    status.*flag = dictionary->GetBool(key);
  return status;
}

std::string ToString(LoginItemInstallerStatus status) {
  const auto raw = static_cast<std::int32_t>(status);
  return IsKnown(raw) ? kLoginItemInstallerStatusStrings[static_cast<std::size_t>(raw)] : "";
}

LoginItemInstallerStatus LoginItemInstallerStatusFromRaw(std::int32_t raw, LoginItemInstallerStatus previous) {
  if (IsKnown(raw))
    return static_cast<LoginItemInstallerStatus>(raw);
  LOG(ERROR) << "Ignored login-item status " << raw << ": expected 0 to 3; keeping '" << ToString(previous) << "'.";
  return previous;
}

}  // namespace quolt
