// X11KeyMap: how the event manager's key codes and modifiers meet an X keyboard. Carbon virtual key codes
// are physical positions on an ANSI keyboard; each maps to the X key symbol found there unshifted, and back.
// The Carbon modifiers map to X modifier masks as the server's modifier map assigns them: command to the
// mask that holds Super (Mod4 by default), option to the one that holds Alt (Mod1), shift and control to
// their own; Num Lock and Scroll Lock masks are read from the same map.
// Threading: the lookups are pure; readX11ModifierMasks talks to the display and belongs on the thread that
// owns that connection.
#pragma once

#include <cstdint>
#include <optional>

struct _XDisplay;

namespace carbon {

// The X key symbol at the position of a Carbon virtual key code on an ANSI keyboard; 0 when there is none.
unsigned long keySymbolForCarbonKeyCode(std::uint32_t keyCode);
// The Carbon virtual key code of the position that carries `keySymbol` unshifted; absent for symbols that
// no position of the table carries (modifier keys included).
std::optional<std::uint32_t> carbonKeyCodeForKeySymbol(unsigned long keySymbol);

struct X11ModifierMasks {
    unsigned command = 1u << 6;   // Mod4Mask
    unsigned option = 1u << 3;    // Mod1Mask
    unsigned shift = 1u << 0;     // ShiftMask
    unsigned control = 1u << 2;   // ControlMask
    unsigned capsLock = 1u << 1;  // LockMask
    unsigned numLock = 0;
    unsigned scrollLock = 0;

    // The X mask of a Carbon modifier mask.
    unsigned xMask(std::uint32_t carbonModifiers) const;
    // The Carbon modifier mask of an X state (lock masks play no part).
    std::uint32_t carbonModifiers(unsigned xState) const;
};

// The masks as the display's modifier map assigns them; the defaults where the map says nothing.
X11ModifierMasks readX11ModifierMasks(_XDisplay* display);

}  // namespace carbon
