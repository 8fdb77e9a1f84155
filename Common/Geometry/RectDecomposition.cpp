#include "Common/Geometry/RectDecomposition.h"

#include <algorithm>
#include <cmath>

#include "Common/Geometry/RectHelpers.h"

using namespace platform;

namespace {

bool hasNotANumberEdge(const CGRect& rect) {
    return std::isnan(CGRectGetMinX(rect)) || std::isnan(CGRectGetMaxX(rect)) ||
           std::isnan(CGRectGetMinY(rect)) || std::isnan(CGRectGetMaxY(rect));
}

// Every left and right edge once, ascending. No edge is a NaN, so the doubles sort in a strict weak order.
std::vector<double> uniqueSortedXDividers(const std::vector<CGRect>& rects) {
    std::vector<double> dividers;
    dividers.reserve(rects.size() * 2);
    for (const auto& rect : rects) {
        dividers.push_back(CGRectGetMinX(rect));
        dividers.push_back(CGRectGetMaxX(rect));
    }
    std::sort(dividers.begin(), dividers.end());
    dividers.erase(std::unique(dividers.begin(), dividers.end()), dividers.end());
    return dividers;
}

// Every rectangle that `divider` crosses replaced by its left and its right part, in place.
std::vector<CGRect> split(const std::vector<CGRect>& rects, double divider) {
    std::vector<CGRect> result;
    result.reserve(rects.size() + 1);
    for (const auto& rect : rects) {
        const double minX = CGRectGetMinX(rect);
        const double maxX = CGRectGetMaxX(rect);
        if (divider <= minX || divider >= maxX) {
            result.push_back(rect);
            continue;
        }
        const double minY = CGRectGetMinY(rect);
        const double height = CGRectGetHeight(rect);
        result.push_back(CGRectMake(minX, minY, divider - minX, height));
        result.push_back(CGRectMake(divider, minY, maxX - divider, height));
    }
    return result;
}

// The pieces of the strip starting at `divider`, bottom to top, with the ones that meet merged. Pieces of
// one strip may differ in width in the last bit (a cut width comes from a subtraction); the merged
// rectangle then takes the widest.
void appendCombinedColumn(const std::vector<CGRect>& pieces, double divider, std::vector<CGRect>& output) {
    std::vector<CGRect> column;
    std::copy_if(pieces.begin(), pieces.end(), std::back_inserter(column),
                 [divider](const CGRect& piece) { return CGRectGetMinX(piece) == divider; });
    if (column.empty()) return;
    std::stable_sort(column.begin(), column.end(),
                     [](const CGRect& a, const CGRect& b) { return CGRectGetMinY(a) < CGRectGetMinY(b); });
    CGRect current = column.front();
    for (auto it = column.begin() + 1; it != column.end(); ++it) {
        if (CGRectIntersectsRect(current, *it)) {
            current = CGRectUnion(current, *it);
        } else {
            output.push_back(current);
            current = *it;
        }
    }
    output.push_back(current);
}

}  // namespace

std::vector<CGRect> decomposedOverlappingRects(const std::vector<CGRect>& rects) {
    std::vector<CGRect> pieces;
    std::copy_if(rects.begin(), rects.end(), std::back_inserter(pieces), [](const CGRect& rect) {
        return !CGRectIsNull(rect) && area(rect) > 0 && !hasNotANumberEdge(rect);
    });
    if (pieces.empty()) return {};

    const auto dividers = uniqueSortedXDividers(pieces);
    for (double divider : dividers) pieces = split(pieces, divider);

    std::vector<CGRect> output;
    for (double divider : dividers) appendCombinedColumn(pieces, divider, output);
    return output;
}
