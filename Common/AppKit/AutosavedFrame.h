// Reading the frame the window system saved for a window under its frame autosave name: the standard
// defaults' text under "NSWindow Frame " followed by the name, whose first four blank-separated numbers
// are x, y, width and height (the window system stores the screen's frame after them).
// Threading: any thread (user defaults are read afresh each time).
#pragma once

#include <optional>
#include <string>

#include "Platform/foundation/defaults/UserDefaults.h"
#include "Platform/geometry/Geometry.h"

inline constexpr char kWindowFrameKeyPrefix[] = "NSWindow Frame ";

// The saved frame; absent without a saved text, with fewer than four parts, or when one of the four is no
// finite decimal number.
std::optional<platform::CGRect> autosavedFrame(
    const std::string& autosaveName,
    const platform::UserDefaults& defaults = platform::UserDefaults::standard());
