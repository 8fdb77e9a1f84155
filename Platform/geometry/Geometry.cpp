#include "Platform/geometry/Geometry.h"

#include <algorithm>
#include <cmath>

namespace platform {

CGRect CGRectStandardize(const CGRect& rect) {
    if (CGRectIsNull(rect)) return CGRectNull;
    CGRect result = rect;
    if (result.size.width < 0) {
        result.origin.x += result.size.width;
        result.size.width = -result.size.width;
    }
    if (result.size.height < 0) {
        result.origin.y += result.size.height;
        result.size.height = -result.size.height;
    }
    return result;
}

bool CGRectIsNull(const CGRect& rect) {
    return std::isinf(rect.origin.x) || std::isinf(rect.origin.y);
}

bool CGRectIsEmpty(const CGRect& rect) {
    return CGRectIsNull(rect) || !(rect.size.width != 0 && rect.size.height != 0) ||
           std::isnan(rect.size.width) || std::isnan(rect.size.height);
}

double CGRectGetMinX(const CGRect& rect) {
    return CGRectStandardize(rect).origin.x;
}
double CGRectGetMaxX(const CGRect& rect) {
    const CGRect r = CGRectStandardize(rect);
    return r.origin.x + r.size.width;
}
double CGRectGetMidX(const CGRect& rect) {
    const CGRect r = CGRectStandardize(rect);
    return r.origin.x + r.size.width / 2;
}
double CGRectGetMinY(const CGRect& rect) {
    return CGRectStandardize(rect).origin.y;
}
double CGRectGetMaxY(const CGRect& rect) {
    const CGRect r = CGRectStandardize(rect);
    return r.origin.y + r.size.height;
}
double CGRectGetMidY(const CGRect& rect) {
    const CGRect r = CGRectStandardize(rect);
    return r.origin.y + r.size.height / 2;
}
double CGRectGetWidth(const CGRect& rect) {
    return std::fabs(rect.size.width);
}
double CGRectGetHeight(const CGRect& rect) {
    return std::fabs(rect.size.height);
}

bool CGRectContainsPoint(const CGRect& rect, const CGPoint& point) {
    if (CGRectIsEmpty(rect)) return false;
    return CGRectGetMinX(rect) <= point.x && point.x < CGRectGetMaxX(rect) &&
           CGRectGetMinY(rect) <= point.y && point.y < CGRectGetMaxY(rect);
}

CGRect CGRectIntersection(const CGRect& a, const CGRect& b) {
    if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectNull;
    const double minX = std::max(CGRectGetMinX(a), CGRectGetMinX(b));
    const double maxX = std::min(CGRectGetMaxX(a), CGRectGetMaxX(b));
    const double minY = std::max(CGRectGetMinY(a), CGRectGetMinY(b));
    const double maxY = std::min(CGRectGetMaxY(a), CGRectGetMaxY(b));
    // Written so that a not-a-number edge gives the null rectangle too.
    if (!(minX <= maxX) || !(minY <= maxY)) return CGRectNull;
    return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

bool CGRectIntersectsRect(const CGRect& a, const CGRect& b) {
    return !CGRectIsNull(CGRectIntersection(a, b));
}

CGRect CGRectUnion(const CGRect& a, const CGRect& b) {
    if (CGRectIsNull(a)) return CGRectStandardize(b);
    if (CGRectIsNull(b)) return CGRectStandardize(a);
    const double minX = std::min(CGRectGetMinX(a), CGRectGetMinX(b));
    const double maxX = std::max(CGRectGetMaxX(a), CGRectGetMaxX(b));
    const double minY = std::min(CGRectGetMinY(a), CGRectGetMinY(b));
    const double maxY = std::max(CGRectGetMaxY(a), CGRectGetMaxY(b));
    return CGRectMake(minX, minY, maxX - minX, maxY - minY);
}

CGRect CGRectOffset(const CGRect& rect, double dx, double dy) {
    if (CGRectIsNull(rect)) return CGRectNull;
    CGRect result = CGRectStandardize(rect);
    result.origin.x += dx;
    result.origin.y += dy;
    return result;
}

CGRect CGRectInset(const CGRect& rect, double dx, double dy) {
    if (CGRectIsNull(rect)) return CGRectNull;
    CGRect result = CGRectStandardize(rect);
    result.origin.x += dx;
    result.origin.y += dy;
    result.size.width -= 2 * dx;
    result.size.height -= 2 * dy;
    if (result.size.width < 0 || result.size.height < 0) return CGRectNull;
    return result;
}

bool CGRectEqualToRect(const CGRect& a, const CGRect& b) {
    if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectIsNull(a) && CGRectIsNull(b);
    return CGRectStandardize(a) == CGRectStandardize(b);
}

}  // namespace platform
