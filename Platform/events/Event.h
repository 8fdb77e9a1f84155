// Event: a window-system input event as the event monitors pass it on: its type, where the pointer was
// (screen coordinates of the X root window, origin at the top left), the mouse button and the scroll amount
// (one wheel step is 1, vertical and horizontal apart).
// EventMask: one bit per event type (bit n for type n), as the monitors are given them.
// Threading: plain values.
#pragma once

#include <cstdint>

namespace platform::events {

enum class EventType : std::uint32_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    keyDown = 10,
    keyUp = 11,
    scrollWheel = 22,
    otherMouseDown = 25,
    otherMouseUp = 26,
    otherMouseDragged = 27,
};

using EventMask = std::uint64_t;

constexpr EventMask eventMask(EventType type) {
    return EventMask{1} << static_cast<std::uint32_t>(type);
}
inline constexpr EventMask kAnyEventMask = ~EventMask{0};
inline constexpr EventMask kMouseEventMask =
    eventMask(EventType::leftMouseDown) | eventMask(EventType::leftMouseUp) |
    eventMask(EventType::rightMouseDown) | eventMask(EventType::rightMouseUp) |
    eventMask(EventType::mouseMoved) | eventMask(EventType::leftMouseDragged) |
    eventMask(EventType::rightMouseDragged) | eventMask(EventType::scrollWheel) |
    eventMask(EventType::otherMouseDown) | eventMask(EventType::otherMouseUp) |
    eventMask(EventType::otherMouseDragged);

struct Event {
    EventType type = EventType::mouseMoved;
    double x = 0;
    double y = 0;
    int buttonNumber = 0;        // 0 left, 1 right, 2 and up the others
    double scrollingDeltaX = 0;  // positive: scrolled left
    double scrollingDeltaY = 0;  // positive: scrolled up
    bool operator==(const Event&) const = default;
};

}  // namespace platform::events
