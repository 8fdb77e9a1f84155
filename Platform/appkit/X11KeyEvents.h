// X11KeyEventSource: the keyboard of a real X display as the application's key events. It opens its own
// connection to the display, makes a small window of ours, maps it and gives it the input focus; every key
// press and release in that window becomes an NSEvent (key down, key up, or flags changed for a modifier
// key) with the Carbon key code of the key's position and the modifier flags after the event, handed to
// `deliver` on `executor` (the main executor, where the application's sendEvent runs).
// Key positions and modifiers map as the hot-key stand-in maps them (Platform/carbon/X11KeyMap.h): Super is
// command, Alt is option; Caps Lock sets the Caps Lock flag; arrows, function and navigation keys set the
// Function flag, keypad keys and arrows the numeric-pad flag. Keys without a Carbon position are dropped.
// Held keys repeat as further key-down events, without key-up events in between.
// Without a display (no DISPLAY, or it cannot be opened) there is no source, and events are injected with
// NSApplication::sendEvent instead.
// Threading: one thread of its own reads the display; deliver runs on `executor` only.
// Lifetime: the destructor stops the thread, destroys the window and closes the connection; events already
// posted to the executor are still delivered, so `deliver` must stay valid until the executor ran them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/appkit/Event.h"
#include "Platform/carbon/X11KeyMap.h"
#include "Platform/runtime/Executor.h"

namespace platform {

// The event of an X key press or release: `keySymbol` is the key's unshifted symbol, `xState` the X modifier
// state before the event (as X reports it), `masks` the display's modifier masks. Absent for a key that
// has no Carbon position.
std::optional<NSEvent> nsEventForX11Key(bool press, unsigned long keySymbol, unsigned xState,
                                        const carbon::X11ModifierMasks& masks);

class X11KeyEventSource {
  public:
    using Deliver = std::function<void(const NSEvent&)>;

    // Null when the display cannot be opened or the window cannot be made and focused.
    static std::unique_ptr<X11KeyEventSource> open(const std::string& displayName, rt::Executor& executor,
                                                   Deliver deliver);
    // The display named by DISPLAY, delivering to NSApplication::shared().sendEvent.
    static std::unique_ptr<X11KeyEventSource> openDefault(rt::Executor& executor);
    ~X11KeyEventSource();
    X11KeyEventSource(const X11KeyEventSource&) = delete;
    X11KeyEventSource& operator=(const X11KeyEventSource&) = delete;

    // Our window's X identifier.
    unsigned long window() const;

    struct Connection;

  private:
    explicit X11KeyEventSource(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

}  // namespace platform
