// CaptureDeviceEffects: the stand-in for the capture devices' system-wide video-effect flags (portrait
// blur, centre stage, studio light, background replacement, reaction gestures) and for the operating
// system's version, which decides which of the flags the system has. The machine has no such effects, so
// the flags come from a settings key a person can set (suite "platform.videoeffects", key
// "EnabledEffects": an array of effect names such as "centerStage"; key "OperatingSystemVersion": a text
// such as "14.2"), and a test may set any flag or the version itself, which then wins over the settings.
// Threading: every member may be called from any thread; the settings are read afresh at each call.
// Lifetime: shared() lives as long as the process.
#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>

namespace platform::videoeffects {

inline constexpr const char* kSettingsSuite = "platform.videoeffects";
inline constexpr const char* kEnabledEffectsKey = "EnabledEffects";
inline constexpr const char* kOperatingSystemVersionKey = "OperatingSystemVersion";
// More names than there are effects are not looked at.
inline constexpr std::size_t kMaxEffectNames = 16;

enum class Effect { portrait, centerStage, studioLight, backgroundReplacement, reactionEffectGestures };
inline constexpr std::size_t kEffectCount = 5;

// The settings' name of an effect: "portrait", "centerStage", "studioLight", "backgroundReplacement",
// "reactionEffectGestures".
std::string_view effectName(Effect effect);

struct OperatingSystemVersion {
    int majorVersion = 15;
    int minorVersion = 0;
    int patchVersion = 0;
    bool operator==(const OperatingSystemVersion&) const = default;
};

// "major[.minor[.patch]]" with each part a small decimal number; absent otherwise.
std::optional<OperatingSystemVersion> parseOperatingSystemVersion(std::string_view text);

class CaptureDeviceEffects {
  public:
    CaptureDeviceEffects() = default;
    CaptureDeviceEffects(const CaptureDeviceEffects&) = delete;
    CaptureDeviceEffects& operator=(const CaptureDeviceEffects&) = delete;

    static CaptureDeviceEffects& shared();

    bool isEnabled(Effect effect) const;
    void setEnabled(Effect effect, bool enabled);
    // The settings decide every flag and the version again.
    void clearOverrides();

    // The set version, else the settings' when readable, else 15.0.0.
    OperatingSystemVersion operatingSystemVersion() const;
    void setOperatingSystemVersion(OperatingSystemVersion version);

  private:
    mutable std::mutex mutex_;
    std::array<std::optional<bool>, kEffectCount> overrides_{};
    std::optional<OperatingSystemVersion> version_;
};

}  // namespace platform::videoeffects
