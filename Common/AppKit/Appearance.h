// The system's appearance (light or dark) as the user chose it, read from the user default
// "AppleInterfaceStyle", and whether the system offers Liquid Glass.
// Threading: any thread (user defaults are read afresh each time); isLiquidGlassAvailable on the main
// thread.
#pragma once

#include <optional>
#include <string>

#include "Platform/appkit/Color.h"
#include "Platform/foundation/defaults/UserDefaults.h"

inline constexpr char kAppleInterfaceStyleKey[] = "AppleInterfaceStyle";
using platform::kAppearanceNameAqua;
using platform::kAppearanceNameDarkAqua;

// The text under "AppleInterfaceStyle" in `defaults`; absent when there is none.
std::optional<std::string> appleInterfaceStyle(const platform::UserDefaults& defaults);

namespace AppleInterfaceStyle {
// True exactly when the standard defaults hold "Dark" (letter case counts) under "AppleInterfaceStyle".
bool isDark();
}  // namespace AppleInterfaceStyle

// The name of the system appearance: dark aqua when dark, else aqua.
std::string systemAppearanceName();
// The appearance of that name; absent when the window system has none of that name.
std::optional<platform::NSAppearance> systemAppearance();

// True only on macOS 26.0 or later when a class named "NSGlassEffectView" exists at run time.
bool isLiquidGlassAvailable();
