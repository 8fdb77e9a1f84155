#include "Common/Geometry/SizeHelpers.h"

#include <algorithm>
#include <cmath>

using namespace platform;

CGSize zeroLengthsReplacedWithScreenBoundsMax(const CGSize& size, const NSWindow& window) {
    if ((size.width != 0 && size.height != 0) || !window.screen()) return size;
    const CGRect& visible = window.screen()->visibleFrame;
    return CGSize{size.width == 0 ? CGRectGetWidth(visible) : size.width,
                  size.height == 0 ? CGRectGetHeight(visible) : size.height};
}

CGSize scaled(const CGSize& size, const CGSize& target, bool rounded) {
    if (!(size.width > 0) || !(size.height > 0)) return size;
    const double widthRatio = target.width / size.width;
    const double heightRatio = target.height / size.height;
    const double factor = heightRatio <= widthRatio ? heightRatio : widthRatio;
    CGSize result{size.width * factor, size.height * factor};
    if (rounded) result = CGSize{std::round(result.width), std::round(result.height)};
    return result;
}
