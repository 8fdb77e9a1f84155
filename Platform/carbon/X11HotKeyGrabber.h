// X11HotKeyGrabber: system-wide key grabs on an X display, the real path of the hot-key stand-in. It owns one
// connection to the display named by DISPLAY and one thread that alone talks to it: grab and ungrab requests
// are handed to that thread and answered once the server has seen them, and a key press on a grabbed
// combination is reported with its Carbon key code and modifiers once per key-down: the presses the server
// repeats while the key is held are not reported (a release missed while another client held the keyboard
// costs at most the next press).
// A combination is grabbed once for every state of the lock keys (Caps Lock, Num Lock, Scroll Lock), so a
// hot key fires whichever of them is on. Carbon modifiers map to X masks: command to the modifier that holds
// Super (Mod4 by default), option to the one that holds Alt (Mod1), shift and control to their own.
// Threading: grab() and ungrab() from any thread; they wait for the display thread. The press handler runs on
// the display thread and must not call back into the grabber.
// Lifetime: the destructor ungrabs everything, stops the thread and closes the connection; no press is
// reported after it returns. A display that goes away (the server ends) while the thread waits for events
// stops the thread without ending the process, and later grabs fail with eventInternalErr; a request the
// thread is serving at the moment the server ends can leave it blocked inside Xlib, and then the destructor
// waits for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/carbon/CarbonEvents.h"
#include "Platform/carbon/X11KeyMap.h"

namespace carbon {

class X11HotKeyGrabber {
  public:
    using PressHandler = std::function<void(std::uint32_t keyCode, std::uint32_t modifiers)>;

    // Connects to the display named by DISPLAY; null when DISPLAY is unset or the display cannot be opened.
    static std::unique_ptr<X11HotKeyGrabber> open(PressHandler onPress);
    ~X11HotKeyGrabber();
    X11HotKeyGrabber(const X11HotKeyGrabber&) = delete;
    X11HotKeyGrabber& operator=(const X11HotKeyGrabber&) = delete;

    // noErr, eventHotKeyExistsErr (another client holds it, or another key code of ours maps to the same X
    // key), eventHotKeyInvalidErr (no X key for the code), eventInternalErr (no answer from the display).
    OSStatus grab(std::uint32_t keyCode, std::uint32_t modifiers);
    void ungrab(std::uint32_t keyCode, std::uint32_t modifiers);

    const std::string& displayName() const;

    struct Connection;

  private:
    explicit X11HotKeyGrabber(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

}  // namespace carbon
