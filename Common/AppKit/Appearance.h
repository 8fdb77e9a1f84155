// The system's appearance (light or dark) as the user chose it, read from the user default
// "AppleInterfaceStyle".
// Threading: any thread (user defaults are read afresh each time).
#pragma once

#include <optional>
#include <string>

#include "Platform/foundation/defaults/UserDefaults.h"

inline constexpr char kAppleInterfaceStyleKey[] = "AppleInterfaceStyle";
inline constexpr char kAppearanceNameAqua[] = "NSAppearanceNameAqua";
inline constexpr char kAppearanceNameDarkAqua[] = "NSAppearanceNameDarkAqua";

// The text under "AppleInterfaceStyle" in `defaults`; absent when there is none.
std::optional<std::string> appleInterfaceStyle(const platform::UserDefaults& defaults);

namespace AppleInterfaceStyle {
// True exactly when the standard defaults hold "Dark" (letter case counts) under "AppleInterfaceStyle".
bool isDark();
}  // namespace AppleInterfaceStyle

// The name of the system appearance: dark aqua when dark, else aqua.
std::string systemAppearanceName();
