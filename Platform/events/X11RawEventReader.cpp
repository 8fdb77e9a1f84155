#include "Platform/events/X11RawEventReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>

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

unsigned buttonMask(int xButton) {
    return xButton == 1 ? Button1Mask : xButton == 2 ? Button2Mask : xButton == 3 ? Button3Mask : 0;
}

}  // namespace

// Where the pointer is, followed from the events themselves (no round trip per event): a motion of the
// root window says it exactly, a raw motion moves it by the device's (accelerated) steps or, for an
// absolute device, puts it where the device's range maps onto the screen. Each device's axes are asked
// once, and again after the devices changed.
class PointerTracker {
  public:
    explicit PointerTracker(Display* display)
        : display_(display),
          width_(DisplayWidth(display, DefaultScreen(display))),
          height_(DisplayHeight(display, DefaultScreen(display))) {
        Window rootReturn = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int winX = 0;
        int winY = 0;
        unsigned int state = 0;
        XQueryPointer(display, DefaultRootWindow(display), &rootReturn, &child, &rootX, &rootY, &winX, &winY,
                      &state);
        x_ = rootX;
        y_ = rootY;
        buttons_ = state & (Button1Mask | Button2Mask | Button3Mask);
    }

    double x() const { return x_; }
    double y() const { return y_; }
    unsigned buttons() const { return buttons_; }

    void moveTo(double x, double y) {
        x_ = x;
        y_ = y;
    }
    void press(int xButton, bool down) {
        buttons_ = down ? buttons_ | buttonMask(xButton) : buttons_ & ~buttonMask(xButton);
    }
    void devicesChanged() { axes_.clear(); }

    void rawMotion(const XIRawEvent& raw) {
        const int device = raw.sourceid > 0 ? raw.sourceid : raw.deviceid;
        const Axes& axes = axesOf(device);
        const double* value = raw.valuators.values;
        for (int axis = 0; axis < raw.valuators.mask_len * 8 && axis < 2; ++axis) {
            if (!XIMaskIsSet(raw.valuators.mask, axis)) continue;
            const Axis& found = axes[static_cast<std::size_t>(axis)];
            double& position = axis == 0 ? x_ : y_;
            const double extent = axis == 0 ? width_ : height_;
            if (found.absolute && found.max > found.min) {
                position = (*value - found.min) / (found.max - found.min) * (extent - 1);
            } else {
                position += *value;
            }
            position = std::clamp(position, 0.0, extent - 1);
            ++value;
        }
    }

  private:
    struct Axis {
        bool absolute = false;
        double min = 0;
        double max = 0;
    };
    using Axes = std::array<Axis, 2>;

    const Axes& axesOf(int device) {
        if (const auto found = axes_.find(device); found != axes_.end()) return found->second;
        Axes axes{};
        int count = 0;
        if (XIDeviceInfo* info = XIQueryDevice(display_, device, &count)) {
            for (int i = 0; i < count; ++i) {
                for (int c = 0; c < info[i].num_classes; ++c) {
                    if (info[i].classes[c]->type != XIValuatorClass) continue;
                    const auto* valuator = reinterpret_cast<const XIValuatorClassInfo*>(info[i].classes[c]);
                    if (valuator->number < 0 || valuator->number > 1) continue;
                    axes[static_cast<std::size_t>(valuator->number)] =
                        Axis{valuator->mode == XIModeAbsolute, valuator->min, valuator->max};
                }
            }
            XIFreeDeviceInfo(info);
        }
        return axes_.emplace(device, axes).first->second;
    }

    Display* display_;
    const double width_;
    const double height_;
    double x_ = 0;
    double y_ = 0;
    unsigned buttons_ = 0;
    std::map<int, Axes> axes_;
};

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
    unsigned char changes[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(changes, XI_HierarchyChanged);  // devices come and go: their axes are asked again
    XISetMask(changes, XI_DeviceChanged);
    XIEventMask masks[2] = {{XIAllMasterDevices, static_cast<int>(sizeof bits), bits},
                            {XIAllDevices, static_cast<int>(sizeof changes), changes}};
    XISelectEvents(connection->display, DefaultRootWindow(connection->display), masks, 2);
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
    PointerTracker pointer(display);
    // One move of a device may come both raw and as the root window's motion: only a new position counts.
    long lastX = -1;
    long lastY = -1;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent xevent;
            XNextEvent(display, &xevent);
            XGenericEventCookie* cookie = &xevent.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != connection_->opcode ||
                !XGetEventData(display, cookie)) {
                continue;
            }
            bool known = true;
            Event event;
            if (cookie->evtype == XI_HierarchyChanged || cookie->evtype == XI_DeviceChanged) {
                pointer.devicesChanged();
                known = false;
            } else if (cookie->evtype == XI_RawMotion || cookie->evtype == XI_Motion) {
                if (cookie->evtype == XI_Motion) {
                    const auto* motion = static_cast<const XIDeviceEvent*>(cookie->data);
                    pointer.moveTo(motion->root_x, motion->root_y);
                } else {
                    pointer.rawMotion(*static_cast<const XIRawEvent*>(cookie->data));
                }
                const long x = std::lround(pointer.x());
                const long y = std::lround(pointer.y());
                known = x != lastX || y != lastY;
                lastX = x;
                lastY = y;
                const unsigned buttons = pointer.buttons();
                event.type = (buttons & Button1Mask)   ? EventType::leftMouseDragged
                             : (buttons & Button3Mask) ? EventType::rightMouseDragged
                             : (buttons & Button2Mask) ? EventType::otherMouseDragged
                                                       : EventType::mouseMoved;
            } else if (cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease) {
                const bool press = cookie->evtype == XI_RawButtonPress;
                const int button = static_cast<const XIRawEvent*>(cookie->data)->detail;
                pointer.press(button, press);
                if (button >= 4 && button <= 7) {
                    known = press;  // one scroll event per wheel step
                    event.type = EventType::scrollWheel;
                    event.scrollingDeltaY = button == 4 ? 1 : button == 5 ? -1 : 0;
                    event.scrollingDeltaX = button == 6 ? 1 : button == 7 ? -1 : 0;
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
            event.x = static_cast<double>(std::lround(pointer.x()));
            event.y = static_cast<double>(std::lround(pointer.y()));
            if (known && sink_) sink_(event);
        }
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) return;
        if (fds[0].revents & (POLLHUP | POLLERR)) return;  // the server went away
    }
}

}  // namespace platform::events
