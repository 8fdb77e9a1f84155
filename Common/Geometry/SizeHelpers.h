// Size helpers: comparing sizes dimension by dimension, filling zero lengths from a window's screen, and
// scaling a size to fit another keeping its aspect ratio.
// The comparison answers whether one size falls short of (or exceeds) another in any dimension: both
// 10×20 < 20×10 and 20×10 < 10×20 hold. It is no ordering, so never sort or key a container by it
// (std::less of sizes is deleted for that reason).
// Threading: comparison and scaling anywhere; the screen helper on the main thread only.
#pragma once

#include "Platform/appkit/Window.h"
#include "Platform/geometry/Geometry.h"

namespace platform {

// Smaller in at least one dimension.
inline bool operator<(const CGSize& a, const CGSize& b) {
    return a.width < b.width || a.height < b.height;
}
inline bool operator>(const CGSize& a, const CGSize& b) {
    return b < a;
}
inline bool operator<=(const CGSize& a, const CGSize& b) {
    return !(b < a);
}
inline bool operator>=(const CGSize& a, const CGSize& b) {
    return !(a < b);
}

}  // namespace platform

// `size` unchanged when neither length is zero or the window is on no screen; otherwise a zero width
// takes the width, a zero height the height, of the screen's visible frame.
platform::CGSize zeroLengthsReplacedWithScreenBoundsMax(const platform::CGSize& size,
                                                        const platform::NSWindow& window);

// `size` fitted inside `target` keeping its aspect ratio, each length rounded to a whole number (halves
// away from zero) when `rounded` is set; a size with a length not greater than 0 is answered unchanged.
platform::CGSize scaled(const platform::CGSize& size, const platform::CGSize& target, bool rounded);
