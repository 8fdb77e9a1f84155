// Turning a list of possibly overlapping rectangles into disjoint rectangles that cover the same area, in
// vertical strips: the list is cut at every left and right edge, and within each strip the pieces that
// meet (touching counts) are merged. The answer lists the strips from left to right and, within a strip,
// the merged rectangles from bottom to top.
// Threading: pure function, any thread.
#pragma once

#include <vector>

#include "Platform/geometry/Geometry.h"

// The disjoint rectangles covering the union of those of `rects` with a positive area (rectangles with an
// edge that is not a number, and null ones, are left out as well). Cut pieces are standardised; a rectangle
// that was neither cut nor merged is returned exactly as given.
std::vector<platform::CGRect> decomposedOverlappingRects(const std::vector<platform::CGRect>& rects);
