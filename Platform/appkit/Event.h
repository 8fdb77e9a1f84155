// NSEvent: one input event as the window system hands it to the application: its type, the virtual key
// code (Carbon's physical key positions), the modifier flags after the event, and for mouse events the
// location in the window (bottom-left origin). Modifier flags keep the platform's bit values; the upper 16
// bits are the device-independent ones.
// Threading: plain values, any thread.
#pragma once

#include <cstdint>

#include "Platform/geometry/Geometry.h"

namespace platform {

enum class NSEventType : std::uint32_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
};

using NSEventModifierFlags = std::uint64_t;
inline constexpr NSEventModifierFlags NSEventModifierFlagCapsLock = 1ull << 16;
inline constexpr NSEventModifierFlags NSEventModifierFlagShift = 1ull << 17;
inline constexpr NSEventModifierFlags NSEventModifierFlagControl = 1ull << 18;
inline constexpr NSEventModifierFlags NSEventModifierFlagOption = 1ull << 19;
inline constexpr NSEventModifierFlags NSEventModifierFlagCommand = 1ull << 20;
inline constexpr NSEventModifierFlags NSEventModifierFlagNumericPad = 1ull << 21;
inline constexpr NSEventModifierFlags NSEventModifierFlagHelp = 1ull << 22;
inline constexpr NSEventModifierFlags NSEventModifierFlagFunction = 1ull << 23;
inline constexpr NSEventModifierFlags NSEventModifierFlagDeviceIndependentFlagsMask = 0xffff0000ull;

using NSEventMask = std::uint64_t;
constexpr NSEventMask eventMaskFor(NSEventType type) {
    return 1ull << static_cast<std::uint32_t>(type);
}
inline constexpr NSEventMask NSEventMaskKeyDown = eventMaskFor(NSEventType::keyDown);
inline constexpr NSEventMask NSEventMaskFlagsChanged = eventMaskFor(NSEventType::flagsChanged);

struct NSEvent {
    NSEventType type = NSEventType::keyDown;
    std::uint16_t keyCode = 0;
    NSEventModifierFlags modifierFlags = 0;
    CGPoint locationInWindow{};
    // The window the event belongs to, by the window system's number (0: none given, the key window).
    std::uint64_t windowNumber = 0;

    bool operator==(const NSEvent&) const = default;

    static NSEvent keyDown(std::uint16_t keyCode, NSEventModifierFlags flags = 0) {
        return NSEvent{NSEventType::keyDown, keyCode, flags, {}, 0};
    }
    static NSEvent keyUp(std::uint16_t keyCode, NSEventModifierFlags flags = 0) {
        return NSEvent{NSEventType::keyUp, keyCode, flags, {}, 0};
    }
    static NSEvent flagsChanged(std::uint16_t keyCode, NSEventModifierFlags flags) {
        return NSEvent{NSEventType::flagsChanged, keyCode, flags, {}, 0};
    }
    static NSEvent mouseDown(CGPoint locationInWindow) {
        return NSEvent{NSEventType::leftMouseDown, 0, 0, locationInWindow, 0};
    }
};

}  // namespace platform
