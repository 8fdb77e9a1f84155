// NSColor: a colour as red, green, blue and alpha components between 0 and 1 (device-independent RGB).
// Threading: a plain value, any thread.
#pragma once

namespace platform {

struct NSColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    bool operator==(const NSColor&) const = default;

    static NSColor colorWithRed(double red, double green, double blue, double alpha) {
        return NSColor{red, green, blue, alpha};
    }
};

}  // namespace platform
