/*
 * Supplies the system colours from one table and turns them into plain colours for an appearance.
 * A system colour starts with its light components and its catalogue name; resolvedFor uses that
 * name to find the table row again and picks the light or dark entry. The result carries no name,
 * so resolving it again changes nothing.
 */
#include "Platform/appkit/Color.h"

#include <array>
#include <string_view>

namespace platform {
namespace {

// The catalogue name inside light and dark stays empty, which is what makes a resolved colour
// plain.
struct SystemColor {
    std::string_view name;
    NSColor light;
    NSColor dark;
};

// The system colours' components in the light and the dark appearance.
const std::array<SystemColor, 6> kSystemColors{{
    {"labelColor", {0, 0, 0, 0.85, {}}, {1, 1, 1, 0.85, {}}},
    {"alternateSelectedControlTextColor", {1, 1, 1, 1, {}}, {1, 1, 1, 1, {}}},
    {"disabledControlTextColor", {0, 0, 0, 0.25, {}}, {1, 1, 1, 0.25, {}}},
    {"controlAccentColor", {0, 122.0 / 255, 1, 1, {}}, {10.0 / 255, 132.0 / 255, 1, 1, {}}},
    {"controlBackgroundColor", {1, 1, 1, 1, {}}, {30.0 / 255, 30.0 / 255, 30.0 / 255, 1, {}}},
    {"windowBackgroundColor",
     {236.0 / 255, 236.0 / 255, 236.0 / 255, 1, {}},
     {50.0 / 255, 50.0 / 255, 50.0 / 255, 1, {}}},
}};

const SystemColor* systemColor(std::string_view name) {
    for (const auto& color : kSystemColors) {
        if (color.name == name) return &color;
    }
    return nullptr;
}

// The name must be in kSystemColors, since the found row is used without a null test; the
// factories below pass only names listed there.
NSColor named(std::string_view name) {
    NSColor color = systemColor(name)->light;
    color.catalogName = std::string(name);
    return color;
}

}  // namespace

std::optional<NSAppearance> NSAppearance::named(const std::string& name) {
    if (name == kAppearanceNameAqua || name == kAppearanceNameDarkAqua) return NSAppearance{name};
    return std::nullopt;
}

NSColor NSColor::withAlphaComponent(double newAlpha) const {
    // The copy keeps the catalogue name, so a system colour with a new alpha still follows the
    // appearance.
    NSColor color = *this;
    color.alpha = newAlpha;
    return color;
}

NSColor NSColor::resolvedFor(const NSAppearance& appearance) const {
    const SystemColor* system = catalogName.empty() ? nullptr : systemColor(catalogName);
    if (system == nullptr) return colorWithRed(red, green, blue, alpha);
    NSColor resolved = appearance.isDark() ? system->dark : system->light;
    // An alpha set on the system colour applies on top of its own.
    const double ownAlpha = system->light.alpha;
    // The alpha that was set replaces the table's and is not multiplied with it: labelColor set to
    // 0.5 resolves in dark to white at 0.5, and untouched to white at 0.85. The exact comparison
    // works because an untouched alpha is a copy of the table's value.
    if (alpha != ownAlpha) resolved.alpha = alpha;
    return resolved;
}

NSColor NSColor::clearColor() {
    return colorWithRed(0, 0, 0, 0);
}
NSColor NSColor::blackColor() {
    return colorWithRed(0, 0, 0, 1);
}
NSColor NSColor::whiteColor() {
    return colorWithRed(1, 1, 1, 1);
}
NSColor NSColor::labelColor() {
    return named("labelColor");
}
NSColor NSColor::alternateSelectedControlTextColor() {
    return named("alternateSelectedControlTextColor");
}
NSColor NSColor::disabledControlTextColor() {
    return named("disabledControlTextColor");
}
NSColor NSColor::controlAccentColor() {
    return named("controlAccentColor");
}
NSColor NSColor::controlBackgroundColor() {
    return named("controlBackgroundColor");
}
NSColor NSColor::windowBackgroundColor() {
    return named("windowBackgroundColor");
}

}  // namespace platform
