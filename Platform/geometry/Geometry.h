// The platform's two-dimensional geometry values: points, sizes and rectangles in double precision, with
// the platform's accessors and set operations. A rectangle may be stored with a negative width or height;
// every accessor reads it as if standardised (the origin moved to the minimum corner, lengths made
// non-negative). The null rectangle (an infinite origin) stands for "no rectangle", the answer of an
// intersection of rectangles that do not meet.
// Threading: plain values and pure functions, any thread.
#pragma once

#include <functional>
#include <limits>

namespace platform {

struct CGPoint {
    double x = 0;
    double y = 0;

    bool operator==(const CGPoint&) const = default;
};

struct CGSize {
    double width = 0;
    double height = 0;

    bool operator==(const CGSize&) const = default;
};

struct CGRect {
    CGPoint origin;
    CGSize size;

    bool operator==(const CGRect&) const = default;
};

inline constexpr CGRect CGRectMake(double x, double y, double width, double height) {
    return CGRect{{x, y}, {width, height}};
}
inline constexpr CGRect CGRectNull =
    CGRectMake(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(), 0, 0);

// The rectangle with its origin at the minimum corner and non-negative lengths; the null rectangle stays
// null, and not-a-number values stay what they are.
CGRect CGRectStandardize(const CGRect& rect);
bool CGRectIsNull(const CGRect& rect);
// Null, or with a zero or not-a-number length.
bool CGRectIsEmpty(const CGRect& rect);

double CGRectGetMinX(const CGRect& rect);
double CGRectGetMidX(const CGRect& rect);
double CGRectGetMaxX(const CGRect& rect);
double CGRectGetMinY(const CGRect& rect);
double CGRectGetMidY(const CGRect& rect);
double CGRectGetMaxY(const CGRect& rect);
double CGRectGetWidth(const CGRect& rect);
double CGRectGetHeight(const CGRect& rect);

// Minimum edges count as inside, maximum edges do not; an empty rectangle contains no point.
bool CGRectContainsPoint(const CGRect& rect, const CGPoint& point);
// The common part of two rectangles, standardised; rectangles that only touch meet in a rectangle with a
// zero length; the null rectangle when they do not meet at all or either is null.
CGRect CGRectIntersection(const CGRect& a, const CGRect& b);
// The intersection is not null (so rectangles that touch along an edge intersect).
bool CGRectIntersectsRect(const CGRect& a, const CGRect& b);
// The smallest standardised rectangle covering both; a null rectangle adds nothing.
CGRect CGRectUnion(const CGRect& a, const CGRect& b);
// The rectangle moved by (dx, dy), standardised; the null rectangle stays null.
CGRect CGRectOffset(const CGRect& rect, double dx, double dy);
bool CGRectEqualToRect(const CGRect& a, const CGRect& b);
// The standardised rectangle shrunk by dx on the left and right and dy at the bottom and top (grown for
// negative values); the null rectangle when a length would become negative.
CGRect CGRectInset(const CGRect& rect, double dx, double dy);

}  // namespace platform

// Sizes have no ordering: an ordered container or a sort over sizes must name its own comparison.
template <>
struct std::less<platform::CGSize> {
    bool operator()(const platform::CGSize&, const platform::CGSize&) const = delete;
};
