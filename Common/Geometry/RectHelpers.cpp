#include "Common/Geometry/RectHelpers.h"

#include <algorithm>
#include <cmath>

#include "Common/AppKit/ScreenLookup.h"
#include "Common/Geometry/SizeHelpers.h"

using namespace platform;

namespace {

// Exactly, one move puts the origin on the frame; rounding with far-apart coordinates can leave it a last
// bit short, and the moves that follow may then change nothing. The moves stop after this many.
constexpr int kMaxOriginMoves = 4;

bool hasNotANumber(const CGRect& rect) {
    return std::isnan(rect.origin.x) || std::isnan(rect.origin.y) || std::isnan(rect.size.width) ||
           std::isnan(rect.size.height);
}

// The origin lies off the frame and on none of its far edges.
bool originNeedsMove(const CGRect& rect, const CGRect& frame) {
    return !CGRectContainsPoint(frame, rect.origin) && CGRectGetMaxX(frame) != CGRectGetMinX(rect) &&
           CGRectGetMaxY(frame) != CGRectGetMinY(rect);
}

// How far a rectangle starting at `start` moves on one axis of a frame from `lower` to `upper`: onto the
// lower edge when it starts below it, not at all when it starts on the frame before its last point, back to
// the lower edge when it starts within the last point or beyond the frame.
double originShift(double start, double lower, double upper) {
    return start < upper - 1 ? std::max(lower - start, 0.0) : lower - start;
}

// The position and length on one axis: kept when the far edge is on the frame, slid back when the near
// side has more room than the far edge overflows, else the frame's own.
void fitAxis(double& position, double& length, double lower, double frameLength) {
    const double upper = lower + frameLength;
    const double far = position + length;
    if (lower <= far && far <= upper) return;
    const double overflow = far - upper;
    const double room = position - lower;
    if (room > 0 && room > overflow) {
        position -= overflow;
    } else {
        position = lower;
        length = frameLength;
    }
}

}  // namespace

double area(const CGRect& rect) {
    return CGRectGetWidth(rect) * CGRectGetHeight(rect);
}

CGRect movedInsideVisibleFrame(const CGRect& rect, const CGRect& visibleFrame) {
    if (hasNotANumber(rect) || hasNotANumber(visibleFrame) || CGRectIsNull(rect) ||
        CGRectIsNull(visibleFrame)) {
        return rect;
    }
    const CGRect frame = CGRectStandardize(visibleFrame);
    CGRect moved = CGRectStandardize(rect);
    for (int move = 0; move < kMaxOriginMoves && originNeedsMove(moved, frame); ++move) {
        moved = CGRectOffset(moved, originShift(moved.origin.x, CGRectGetMinX(frame), CGRectGetMaxX(frame)),
                             originShift(moved.origin.y, CGRectGetMinY(frame), CGRectGetMaxY(frame)));
    }
    if (originNeedsMove(moved, frame)) {
        // Where the moves were heading: the frame's lower edge on each axis still off the frame.
        if (!(frame.origin.x <= moved.origin.x && moved.origin.x < CGRectGetMaxX(frame))) {
            moved.origin.x = frame.origin.x;
        }
        if (!(frame.origin.y <= moved.origin.y && moved.origin.y < CGRectGetMaxY(frame))) {
            moved.origin.y = frame.origin.y;
        }
    }
    if (CGRectContainsPoint(frame, CGPoint{CGRectGetMaxX(moved), CGRectGetMaxY(moved)})) return moved;

    fitAxis(moved.origin.x, moved.size.width, frame.origin.x, frame.size.width);
    fitAxis(moved.origin.y, moved.size.height, frame.origin.y, frame.size.height);
    return moved;
}

CGRect movedInsideBounds(const CGRect& rect, const NSScreen& screen) {
    return movedInsideVisibleFrame(rect, screen.visibleFrame);
}

CGRect movedInsideScreenBounds(const CGRect& rect, const NSWindow& window) {
    return window.screen() ? movedInsideBounds(rect, *window.screen()) : rect;
}

CGRect zeroSizeLengthsReplacedWithScreenBoundsMax(const CGRect& rect, const NSWindow& window) {
    if (rect.size.width != 0 && rect.size.height != 0) return rect;
    const double x = rect.size.width == 0 ? 0 : CGRectGetMinX(rect);
    const double y = rect.size.height == 0 ? 0 : CGRectGetMinY(rect);
    return CGRect{{x, y}, zeroLengthsReplacedWithScreenBoundsMax(rect.size, window)};
}

std::optional<CGRect> asAppKitFlippedBounds(const CGRect& rect) {
    const auto screen = screenContainingMenuBar();
    if (!screen) return std::nullopt;
    const double screenHeight = CGRectGetHeight(screen->frame);
    return CGRectMake(rect.origin.x, screenHeight - rect.origin.y - rect.size.height, rect.size.width,
                      rect.size.height);
}
