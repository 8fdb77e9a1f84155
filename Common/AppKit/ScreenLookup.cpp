#include "Common/AppKit/ScreenLookup.h"

#include <cmath>
#include <limits>

using namespace platform;

namespace {

template <typename Predicate>
std::optional<NSScreen> firstScreen(Predicate predicate) {
    for (auto& screen : NSScreen::screens()) {
        if (predicate(screen)) return std::move(screen);
    }
    return std::nullopt;
}

}  // namespace

std::optional<NSScreen> screenContainingMenuBar() {
    auto screens = NSScreen::screens();
    if (screens.empty()) return std::nullopt;
    return std::move(screens.front());
}

std::optional<CGDirectDisplayID> displayID(const NSScreen& screen) {
    const auto entry = screen.deviceDescription.find(kScreenNumberKey);
    if (entry == screen.deviceDescription.end()) return std::nullopt;
    constexpr auto kMax = std::numeric_limits<CGDirectDisplayID>::max();
    if (const auto* integer = std::get_if<std::int64_t>(&entry->second)) {
        if (*integer < 0 || *integer > static_cast<std::int64_t>(kMax)) return std::nullopt;
        return static_cast<CGDirectDisplayID>(*integer);
    }
    if (const auto* number = std::get_if<double>(&entry->second)) {
        if (!(*number >= 0 && *number <= kMax) || std::trunc(*number) != *number) return std::nullopt;
        return static_cast<CGDirectDisplayID>(*number);
    }
    return std::nullopt;
}

std::optional<NSScreen> screenWithDisplayID(CGDirectDisplayID id) {
    return firstScreen([id](const NSScreen& screen) { return displayID(screen) == id; });
}

std::optional<std::string> localizedNameForDisplayID(CGDirectDisplayID id) {
    const auto screen = screenWithDisplayID(id);
    if (!screen) return std::nullopt;
    return screen->localizedName;
}

std::optional<std::string> displayUUIDString(const NSScreen& screen) {
    if (!displayID(screen)) return std::nullopt;
    return screen.displayUUID;
}

std::optional<NSScreen> screenWithUUIDString(const std::string& uuid) {
    return firstScreen([&uuid](const NSScreen& screen) { return displayUUIDString(screen) == uuid; });
}

std::optional<NSScreen> screenContaining(const CGPoint& point) {
    return firstScreen([&point](const NSScreen& screen) { return CGRectContainsPoint(screen.frame, point); });
}
