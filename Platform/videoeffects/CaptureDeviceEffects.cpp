/*
 * Decides whether a video effect is on and which system version to report. Each answer has two
 * sources: a value set in this process, kept under the mutex, and otherwise the settings suite.
 * The setters fill the in-process values and clearOverrides() empties them. The mutex is released
 * before the settings are read, so it guards only the in-process values.
 */
#include "Platform/videoeffects/CaptureDeviceEffects.h"

#include <charconv>
#include <string>
#include <vector>

#include "Platform/foundation/defaults/UserDefaults.h"

namespace platform::videoeffects {

std::string_view effectName(Effect effect) {
    switch (effect) {
        case Effect::portrait:
            return "portrait";
        case Effect::centerStage:
            return "centerStage";
        case Effect::studioLight:
            return "studioLight";
        case Effect::backgroundReplacement:
            return "backgroundReplacement";
        case Effect::reactionEffectGestures:
            return "reactionEffectGestures";
    }
    return "";
}

std::optional<OperatingSystemVersion> parseOperatingSystemVersion(std::string_view text) {
    int parts[3] = {0, 0, 0};
    std::size_t count = 0;
    const char* cursor = text.data();
    const char* end = text.data() + text.size();
    while (cursor < end && count < 3) {
        int value = 0;
        const auto [next, error] = std::from_chars(cursor, end, value);
        // An empty part, as in "14..2", fails in from_chars, which does accept a minus sign, hence
        // the check for negative values. A part may be four characters long, leading zeros
        // included: "2024" passes, "12345" does not.
        if (error != std::errc() || next - cursor > 4 || value < 0) return std::nullopt;
        parts[count++] = value;
        cursor = next;
        if (cursor == end) break;
        if (*cursor != '.') return std::nullopt;
        ++cursor;
        // A dot must be followed by another part, so "14." is refused.
        if (cursor == end) return std::nullopt;
    }
    if (count == 0 || cursor != end) return std::nullopt;
    return OperatingSystemVersion{parts[0], parts[1], parts[2]};
}

CaptureDeviceEffects& CaptureDeviceEffects::shared() {
    static CaptureDeviceEffects* effects = new CaptureDeviceEffects();  // lives as long as the process
    return *effects;
}

bool CaptureDeviceEffects::isEnabled(Effect effect) const {
    {
        std::lock_guard lock(mutex_);
        // The test is whether an override exists, not its value: an effect set to false returns
        // false here even when the settings list it.
        if (const auto& set = overrides_[static_cast<std::size_t>(effect)]) return *set;
    }
    const auto settings = UserDefaults::suite(kSettingsSuite);
    if (!settings) return false;
    const auto names = settings->stringArray(kEnabledEffectsKey);
    if (!names) return false;
    const std::string_view wanted = effectName(effect);
    for (std::size_t i = 0; i < names->size() && i < kMaxEffectNames; ++i) {
        if ((*names)[i] == wanted) return true;
    }
    return false;
}

void CaptureDeviceEffects::setEnabled(Effect effect, bool enabled) {
    std::lock_guard lock(mutex_);
    overrides_[static_cast<std::size_t>(effect)] = enabled;
}

void CaptureDeviceEffects::clearOverrides() {
    std::lock_guard lock(mutex_);
    overrides_ = {};
    version_.reset();
}

OperatingSystemVersion CaptureDeviceEffects::operatingSystemVersion() const {
    {
        std::lock_guard lock(mutex_);
        if (version_) return *version_;
    }
    if (const auto settings = UserDefaults::suite(kSettingsSuite)) {
        if (const auto text = settings->string(kOperatingSystemVersionKey)) {
            // An unreadable text falls through to the default version, just as a missing one does.
            if (const auto parsed = parseOperatingSystemVersion(*text)) return *parsed;
        }
    }
    return OperatingSystemVersion{};
}

void CaptureDeviceEffects::setOperatingSystemVersion(OperatingSystemVersion version) {
    std::lock_guard lock(mutex_);
    version_ = version;
}

}  // namespace platform::videoeffects
