// NSColor: a colour as red, green, blue and alpha components between 0 and 1 (device-independent RGB), and
// the system's dynamic colours (label, accent, control background ...), which carry their catalogue name
// and resolve to components for a light or a dark appearance. NSAppearance names one of the two.
// Threading: plain values, any thread.
#pragma once

#include <optional>
#include <string>

namespace platform {

inline constexpr char kAppearanceNameAqua[] = "NSAppearanceNameAqua";
inline constexpr char kAppearanceNameDarkAqua[] = "NSAppearanceNameDarkAqua";

struct NSAppearance {
    std::string name;
    bool isDark() const { return name == kAppearanceNameDarkAqua; }
    bool operator==(const NSAppearance&) const = default;
    // The appearance of that name; absent for names the window system does not know.
    static std::optional<NSAppearance> named(const std::string& name);
};

struct NSColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    // The system colour's catalogue name ("labelColor"); empty for a plain colour. A system colour's
    // components are those of the light appearance until resolved.
    std::string catalogName;

    bool operator==(const NSColor&) const = default;

    static NSColor colorWithRed(double red, double green, double blue, double alpha) {
        return NSColor{red, green, blue, alpha, {}};
    }
    NSColor withAlphaComponent(double newAlpha) const;
    // The plain colour for `appearance`: system colours take their light or dark components, and keep an
    // alpha changed with withAlphaComponent; plain colours are answered as they are.
    NSColor resolvedFor(const NSAppearance& appearance) const;

    static NSColor clearColor();
    static NSColor blackColor();
    static NSColor whiteColor();
    static NSColor labelColor();
    static NSColor alternateSelectedControlTextColor();
    static NSColor disabledControlTextColor();
    static NSColor controlAccentColor();
    static NSColor controlBackgroundColor();
    static NSColor windowBackgroundColor();
};

}  // namespace platform
