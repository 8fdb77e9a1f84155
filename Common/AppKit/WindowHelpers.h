// Window helpers: hiding and showing, full screen, the system's window corner radius, and resizing that
// keeps the window's top edge in place, moves it onto its screen and announces the new frame first
// ("NSWindowWillResizeToNotification" with "newFrame").
// Threading: main thread only.
#pragma once

#include <string>

#include "Platform/appkit/Window.h"
#include "Platform/geometry/Geometry.h"

inline constexpr char kWillResizeToNotification[] = "NSWindowWillResizeToNotification";
inline constexpr char kNewFrameKey[] = "newFrame";

// True when the window is neither visible nor miniaturised.
bool isHidden(const platform::NSWindow& window);
// True orders the window out; false makes it key and orders it front. Neither looks at the current state.
void setHidden(platform::NSWindow& window, bool hidden);
bool isFullScreen(const platform::NSWindow& window);
// Toggles full screen only when `fullScreen` differs from the current state.
void setFullScreen(platform::NSWindow& window, bool fullScreen);

// The corner radius of the system's windows, worked out once per process (computeSystemCornerRadius).
double systemCornerRadius();
// The radius a temporary titled window's frame view reports under "roundedCornerRadius" or "_cornerRadius"
// (the first that answers a number greater than 0); else 16 where Liquid Glass is available, 10 elsewhere.
double computeSystemCornerRadius();

// Resizes the window to `size` keeping its top edge: see the steps in the source. `forContentRect` takes
// `size` as the content's size. Nothing happens (and nothing is posted) when the frame would not change.
void resizeTo(platform::NSWindow& window, const platform::CGSize& size, bool forContentRect, bool display,
              bool animate);
