// Finding the system's screens: the one with the menu bar, by display identifier, by display UUID and by
// a point.
// Threading: main thread only, as the window system requires.
#pragma once

#include <optional>
#include <string>

#include "Platform/appkit/Screen.h"

// The first of the system's screens, the primary one that carries the menu bar; absent without screens.
std::optional<platform::NSScreen> screenContainingMenuBar();

// The unsigned 32-bit number under "NSScreenNumber" in the screen's device description; absent when the
// entry is missing or is no such number.
std::optional<platform::CGDirectDisplayID> displayID(const platform::NSScreen& screen);
// The first screen whose display identifier is `id`.
std::optional<platform::NSScreen> screenWithDisplayID(platform::CGDirectDisplayID id);
// The localised name of the screen whose display identifier is `id`.
std::optional<std::string> localizedNameForDisplayID(platform::CGDirectDisplayID id);
// The text form of the display's UUID; absent without a display identifier or a UUID.
std::optional<std::string> displayUUIDString(const platform::NSScreen& screen);
// The first screen whose UUID text equals `uuid` exactly (letter case counts).
std::optional<platform::NSScreen> screenWithUUIDString(const std::string& uuid);
// The first screen whose frame contains `point` (minimum edges inside, maximum edges outside).
std::optional<platform::NSScreen> screenContaining(const platform::CGPoint& point);
