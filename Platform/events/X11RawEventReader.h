// X11RawEventReader: reads the pointer's events of a whole X display (XInput2 raw motion, button press and
// release on the root window: what every device does whichever application it serves; and the root
// window's motion, which also carries a pointer moved by a program) and turns each into an Event with the
// pointer's position when the event happened and the held buttons (motion with a held button is a drag).
// The position is followed from the events themselves, without a round trip to the server per event: a
// root motion says it, a raw motion moves it by the device's steps (or maps an absolute device's range
// onto the screen); each device's axes are asked once. A motion that leaves the pointer where the last one
// did is not passed on. Wheel buttons 4 and 5 scroll up and down, 6 and 7 left and right.
// Threading: the reader's own thread reads the display and calls `sink` there, one event at a time.
// Lifetime: owned by its opener; the destructor ends and joins the thread and closes the connection, after
// which `sink` is not called.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Platform/events/Event.h"

namespace platform::events {

class X11RawEventReader {
  public:
    using Sink = std::function<void(const Event&)>;

    // Absent with `failure` set when the display cannot be opened or lacks XInput 2.
    static std::unique_ptr<X11RawEventReader> open(const std::string& displayName, Sink sink,
                                                   std::string* failure);
    ~X11RawEventReader();
    X11RawEventReader(const X11RawEventReader&) = delete;
    X11RawEventReader& operator=(const X11RawEventReader&) = delete;

    struct Connection;

  private:
    X11RawEventReader(std::unique_ptr<Connection> connection, Sink sink);
    void run();

    std::unique_ptr<Connection> connection_;
    Sink sink_;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace platform::events
