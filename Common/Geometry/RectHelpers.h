// Rectangle helpers for windows: the area, moving a rectangle onto a screen's visible frame (the screen
// without menu bar and Dock), filling zero lengths from the window's screen, and converting between
// top-left coordinates on the primary screen and the window system's bottom-left ones.
// Threading: `area` anywhere; the helpers that read screens or windows on the main thread only.
#pragma once

#include <optional>

#include "Platform/appkit/Screen.h"
#include "Platform/appkit/Window.h"
#include "Platform/geometry/Geometry.h"

// Width × height, both read as non-negative.
double area(const platform::CGRect& rect);

// `rect` moved, and if need be shrunk, into `visibleFrame`: a rectangle whose origin lies off the frame is
// first moved onto it (towards the frame's left and bottom edges), then a rectangle sticking out right or
// at the top slides back when there is room and otherwise takes the frame's position and length on that
// axis. The rectangle is standardised first; one with a value that is not a number is answered unchanged.
// Always ends, for any input.
platform::CGRect movedInsideVisibleFrame(const platform::CGRect& rect, const platform::CGRect& visibleFrame);
// movedInsideVisibleFrame with the screen's visible frame.
platform::CGRect movedInsideBounds(const platform::CGRect& rect, const platform::NSScreen& screen);
// movedInsideBounds with the window's screen; `rect` unchanged when the window is on no screen.
platform::CGRect movedInsideScreenBounds(const platform::CGRect& rect, const platform::NSWindow& window);

// `rect` unchanged when neither length is zero; otherwise a zero width takes the visible width of the
// window's screen with x = 0, a zero height the visible height with y = 0 (other coordinates become the
// minimum ones). Without a screen only the origin changes.
platform::CGRect zeroSizeLengthsReplacedWithScreenBoundsMax(const platform::CGRect& rect,
                                                            const platform::NSWindow& window);

// `rect` with y replaced by H − y − height, H being the frame height of the screen with the menu bar; the
// conversion is its own inverse. Absent when the system has no screens.
std::optional<platform::CGRect> asAppKitFlippedBounds(const platform::CGRect& rect);
