#include "Platform/events/X11RawEventReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

// Xlib's macros (None, Bool, Status ...) come last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace platform::events {

struct X11RawEventReader::Connection {
    Display* display = nullptr;
    int opcode = 0;
    ~Connection() {
        if (display) XCloseDisplay(display);
    }
};

namespace {

// X buttons 1-3 are left, middle, right; 4-7 the scroll wheel; 8 and up further buttons.
int buttonNumber(int xButton) {
    return xButton == 1 ? 0 : xButton == 3 ? 1 : xButton == 2 ? 2 : xButton - 5;
}

}  // namespace

std::unique_ptr<X11RawEventReader> X11RawEventReader::open(const std::string& displayName, Sink sink,
                                                           std::string* failure) {
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!connection->display) {
        if (failure) *failure = "cannot open the X display \"" + displayName + "\"";
        return nullptr;
    }
    int event = 0;
    int error = 0;
    // 2.1 or later: raw events reach every client that selects them on the root window, grabs or not.
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(connection->display, "XInputExtension", &connection->opcode, &event, &error) ||
        XIQueryVersion(connection->display, &major, &minor) != Success || (major == 2 && minor < 1)) {
        if (failure) *failure = "the X display has no XInput 2.1";
        return nullptr;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_Motion);  // also a pointer moved by a program (a warp has no raw event)
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(connection->display, DefaultRootWindow(connection->display), &mask, 1);
    XSync(connection->display, False);

    std::unique_ptr<X11RawEventReader> reader(new X11RawEventReader(std::move(connection), std::move(sink)));
    reader->wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (reader->wakeFd_ < 0) {
        if (failure) *failure = "no eventfd for the X11 reader";
        return nullptr;
    }
    reader->thread_ = std::thread([raw = reader.get()] { raw->run(); });
    return reader;
}

X11RawEventReader::X11RawEventReader(std::unique_ptr<Connection> connection, Sink sink)
    : connection_(std::move(connection)), sink_(std::move(sink)) {}

X11RawEventReader::~X11RawEventReader() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void X11RawEventReader::run() {
    Display* display = connection_->display;
    const Window root = DefaultRootWindow(display);
    // One move of a device may come both raw and as the root window's motion: only a new position counts.
    int lastX = -1;
    int lastY = -1;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent xevent;
            XNextEvent(display, &xevent);
            XGenericEventCookie* cookie = &xevent.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != connection_->opcode ||
                !XGetEventData(display, cookie)) {
                continue;
            }
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            Window rootReturn = 0;
            Window child = 0;
            int rootX = 0;
            int rootY = 0;
            int winX = 0;
            int winY = 0;
            unsigned int buttons = 0;
            XQueryPointer(display, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &buttons);
            Event event;
            event.x = rootX;
            event.y = rootY;
            bool known = true;
            if (cookie->evtype == XI_RawMotion || cookie->evtype == XI_Motion) {
                known = rootX != lastX || rootY != lastY;
                lastX = rootX;
                lastY = rootY;
                event.type = (buttons & Button1Mask)   ? EventType::leftMouseDragged
                             : (buttons & Button3Mask) ? EventType::rightMouseDragged
                             : (buttons & Button2Mask) ? EventType::otherMouseDragged
                                                       : EventType::mouseMoved;
            } else if (cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease) {
                const bool press = cookie->evtype == XI_RawButtonPress;
                const int button = raw->detail;
                if (button >= 4 && button <= 7) {
                    known = press;  // one scroll event per wheel step
                    event.type = EventType::scrollWheel;
                    event.scrollingDeltaY = button == 4 ? 1 : button == 5 ? -1 : 0;
                } else {
                    event.buttonNumber = buttonNumber(button);
                    event.type = button == 1 ? (press ? EventType::leftMouseDown : EventType::leftMouseUp)
                                 : button == 3
                                     ? (press ? EventType::rightMouseDown : EventType::rightMouseUp)
                                     : (press ? EventType::otherMouseDown : EventType::otherMouseUp);
                }
            } else {
                known = false;
            }
            XFreeEventData(display, cookie);
            if (known && sink_) sink_(event);
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) return;
        if (fds[0].revents & (POLLHUP | POLLERR)) return;  // the server went away
    }
}

}  // namespace platform::events
