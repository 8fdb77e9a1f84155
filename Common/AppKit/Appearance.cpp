#include "Common/AppKit/Appearance.h"

#include "Platform/appkit/Application.h"

std::optional<std::string> appleInterfaceStyle(const platform::UserDefaults& defaults) {
    return defaults.string(kAppleInterfaceStyleKey);
}

bool AppleInterfaceStyle::isDark() {
    return appleInterfaceStyle(platform::UserDefaults::standard()) == "Dark";
}

std::string systemAppearanceName() {
    return AppleInterfaceStyle::isDark() ? kAppearanceNameDarkAqua : kAppearanceNameAqua;
}

std::optional<platform::NSAppearance> systemAppearance() {
    return platform::NSAppearance::named(systemAppearanceName());
}

bool isLiquidGlassAvailable() {
    return platform::ProcessInfoSystem::isOperatingSystemAtLeastVersion({26, 0, 0}) &&
           platform::classExists("NSGlassEffectView");
}
