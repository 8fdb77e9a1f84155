// The refresh rate of the active display: the X server's current mode (XRandR: the primary output's CRTC,
// else the first CRTC showing a mode), computed from the mode's dot clock and its total width and height
// (an interlaced mode counts fields, a double-scan mode each line twice). Absent when there is no X display,
// the server lacks XRandR, or the mode carries no timing (a virtual server's may have a clock of zero).
// Threading: any thread; each call opens and closes its own connection to the server.
#pragma once

#include <optional>
#include <string>

namespace platform::display {

inline constexpr double kDefaultRefreshRate = 60.0;

// `displayName` empty: $DISPLAY.
std::optional<double> currentModeRefreshRate(const std::string& displayName = "");

// The current mode's rate, else kDefaultRefreshRate.
double activeDisplaysRefreshRate(const std::string& displayName = "");

}  // namespace platform::display
