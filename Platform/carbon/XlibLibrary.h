// XlibLibrary: the Xlib calls of the hot-key stand-in, reached through libX11 loaded the first time a display
// is used rather than when the program starts. Linking libX11 makes every start load it and the five
// libraries it needs (a few milliseconds of a program's start on a loaded or virtual machine), while most
// starts of a program that has hot keys never open a display (none is named, or no hot key is registered
// yet).
// Threading: xlib() from any thread; the library is loaded once.
// Lifetime: the library stays loaded until the process ends, so the calls never dangle.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace carbon {

struct XlibCalls {
    decltype(&::XOpenDisplay) openDisplay;
    decltype(&::XCloseDisplay) closeDisplay;
    decltype(&::XSetErrorHandler) setErrorHandler;
    decltype(&::XSetIOErrorHandler) setIOErrorHandler;
    decltype(&::XSetIOErrorExitHandler) setIOErrorExitHandler;
    decltype(&::XkbSetDetectableAutoRepeat) setDetectableAutoRepeat;
    decltype(&::XSync) sync;
    decltype(&::XPending) pending;
    decltype(&::XNextEvent) nextEvent;
    decltype(&::XRefreshKeyboardMapping) refreshKeyboardMapping;
    decltype(&::XKeysymToKeycode) keysymToKeycode;
    decltype(&::XGrabKey) grabKey;
    decltype(&::XUngrabKey) ungrabKey;
    decltype(&::XGetModifierMapping) getModifierMapping;
    decltype(&::XFreeModifiermap) freeModifiermap;
};

// The calls, loading libX11 on the first use; null when it cannot be loaded or lacks one of them (the caller
// then goes on as without a display).
const XlibCalls* xlib();

}  // namespace carbon
