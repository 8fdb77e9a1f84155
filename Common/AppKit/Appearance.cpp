#include "Common/AppKit/Appearance.h"

std::optional<std::string> appleInterfaceStyle(const platform::UserDefaults& defaults) {
    return defaults.string(kAppleInterfaceStyleKey);
}

bool AppleInterfaceStyle::isDark() {
    return appleInterfaceStyle(platform::UserDefaults::standard()) == "Dark";
}

std::string systemAppearanceName() {
    return AppleInterfaceStyle::isDark() ? kAppearanceNameDarkAqua : kAppearanceNameAqua;
}
