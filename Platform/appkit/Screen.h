// NSScreen: one display of the system as the window system describes it: its frame, its visible frame (the
// frame without menu bar and Dock), its device description (the display identifier under
// "NSScreenNumber"), its localised name and the display's UUID. Coordinates are global screen
// coordinates, origin at the bottom left of the primary screen, y growing upwards.
// The system's screens come from one process-wide source, the first being the primary screen that
// carries the menu bar. Until replaced, the source reads the X display named by DISPLAY through XRandR
// (XRandRScreens.h); a program without a display has no screens. Tests install a source of their own.
// Threading: main thread only, as the window system requires. Lifetime: screens are values; the installed
// source lives until it is replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/geometry/Geometry.h"

namespace platform {

using CGDirectDisplayID = std::uint32_t;

// A value of a screen's device description: a number, or a text for entries that are not numbers.
using ScreenDescriptionValue = std::variant<double, std::int64_t, std::string>;

struct NSScreen {
    CGRect frame;
    CGRect visibleFrame;
    std::map<std::string, ScreenDescriptionValue> deviceDescription;
    std::string localizedName;
    // The display's UUID as the window system gives it; absent when it gives none.
    std::optional<std::string> displayUUID;

    bool operator==(const NSScreen&) const = default;

    // The system's screens in the system's order.
    static std::vector<NSScreen> screens();
    // Replaces the source of the system's screens; an empty function means "no screens". Answers the
    // previous source.
    using Source = std::function<std::vector<NSScreen>()>;
    static Source setScreensSource(Source source);
};

inline constexpr char kScreenNumberKey[] = "NSScreenNumber";

}  // namespace platform
