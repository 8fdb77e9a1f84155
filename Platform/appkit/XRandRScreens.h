// The system's screens read from an X display through XRandR: every connected output that shows part of
// the screen (has a CRTC) is one NSScreen, the primary output first, the others in the server's order.
// - frame: the output's rectangle in global coordinates with the origin at the bottom left of the primary
//   screen, y growing upwards (X's top-left coordinates flipped at the primary output's bottom edge);
// - visible frame: the frame within the desktop's work area (_NET_WORKAREA of the root window, which a
//   window manager sets to leave out panels and docks); the frame when no work area is set;
// - device description: "NSScreenNumber" = the output's XRandR identifier (32 bits);
// - localised name: the output's name ("HDMI-1", "screen" on Xvfb);
// - UUID: derived from the monitor's EDID when it has one, else from the output's name, so it stays the
//   same for the same monitor on the same connector.
// Threading: opens a connection of its own for each reading; any thread.
#pragma once

#include <string>
#include <vector>

#include "Platform/appkit/Screen.h"

namespace platform {

// The screens of the named display; none when it cannot be opened or has no RandR extension.
std::vector<NSScreen> readXRandRScreens(const std::string& displayName);
// The screens of the display named by DISPLAY; none when it is unset.
std::vector<NSScreen> readXRandRScreensOfDefaultDisplay();

}  // namespace platform
