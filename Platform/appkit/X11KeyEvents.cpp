/*
 * Reads key events from an X display on a thread of its own and hands them to an executor as
 * application events. Opening connects, creates and focuses a window on the caller's thread, and
 * only then starts the reader. The reader drains Xlib's queue, translates each key event and posts
 * it, then sleeps until the connection or a wake descriptor becomes readable. Destruction signals
 * that descriptor and joins the thread before any X resource is released.
 */
#include "Platform/appkit/X11KeyEvents.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "Platform/appkit/Application.h"
#include "Platform/carbon/CarbonEvents.h"
#include "Platform/foundation/system/SystemWaits.h"

namespace platform {
namespace {

// Bounds how long open can block its caller while the window waits for the focus.
constexpr auto kFocusTimeout = std::chrono::seconds(5);
// How long one look for the focus waits for the display before it looks again.
constexpr auto kFocusPoll = std::chrono::milliseconds(20);

struct ModifierKey {
    KeySym symbol;
    std::uint16_t keyCode;
    NSEventModifierFlags flag;
};

// The modifier keys' Carbon key codes and the flag each one holds.
constexpr ModifierKey kModifierKeys[] = {
    {XK_Shift_L, 56, NSEventModifierFlagShift},      {XK_Shift_R, 60, NSEventModifierFlagShift},
    {XK_Control_L, 59, NSEventModifierFlagControl},  {XK_Control_R, 62, NSEventModifierFlagControl},
    {XK_Alt_L, 58, NSEventModifierFlagOption},       {XK_Alt_R, 61, NSEventModifierFlagOption},
    {XK_Super_L, 55, NSEventModifierFlagCommand},    {XK_Super_R, 54, NSEventModifierFlagCommand},
    {XK_Caps_Lock, 57, NSEventModifierFlagCapsLock},
};

// The keysyms from Home to End are contiguous and take in the arrows, Page Up and Page Down as
// well.
bool isFunctionKey(KeySym symbol) {
    return (symbol >= XK_F1 && symbol <= XK_F35) || (symbol >= XK_Home && symbol <= XK_End) ||
           symbol == XK_Delete || symbol == XK_Help || symbol == XK_Insert;
}

// Arrows count as keypad keys here, so an arrow key carries both the Function and the numeric-pad
// flag.
bool isNumericPadKey(KeySym symbol) {
    return (symbol >= XK_KP_Space && symbol <= XK_KP_Equal) || (symbol >= XK_Left && symbol <= XK_Down);
}

// Caps Lock is tested on the raw X state, apart from the four modifiers that go through the Carbon
// mask.
NSEventModifierFlags flagsOfState(unsigned xState, const carbon::X11ModifierMasks& masks) {
    const std::uint32_t carbon = masks.carbonModifiers(xState);
    NSEventModifierFlags flags = 0;
    if (carbon & carbon::cmdKey) flags |= NSEventModifierFlagCommand;
    if (carbon & carbon::shiftKey) flags |= NSEventModifierFlagShift;
    if (carbon & carbon::optionKey) flags |= NSEventModifierFlagOption;
    if (carbon & carbon::controlKey) flags |= NSEventModifierFlagControl;
    if (xState & masks.capsLock) flags |= NSEventModifierFlagCapsLock;
    return flags;
}

}  // namespace

// Modifier keys are looked up first and give flagsChanged; other keys need a Carbon position. For
// example, pressing the left Shift with an empty state gives key code 56 with the Shift flag, and
// releasing it with Shift in the state gives 56 without that flag.
std::optional<NSEvent> nsEventForX11Key(bool press, unsigned long keySymbol, unsigned xState,
                                        const carbon::X11ModifierMasks& masks) {
    NSEventModifierFlags flags = flagsOfState(xState, masks);
    for (const auto& modifier : kModifierKeys) {
        if (modifier.symbol != keySymbol) continue;
        // X reports the state before the event; the platform reports the flags after it. Caps Lock locks:
        // its state changes on the press, and its release changes nothing.
        if (modifier.flag == NSEventModifierFlagCapsLock) {
            if (!press) return std::nullopt;
            // The state is from before the press, so a set lock bit means this press turns the
            // lock off, and a clear one means it turns it on.
            flags ^= NSEventModifierFlagCapsLock;
        } else if (press) {
            flags |= modifier.flag;
        } else {
            flags &= ~modifier.flag;
        }
        return NSEvent::flagsChanged(modifier.keyCode, flags);
    }
    const auto keyCode = carbon::carbonKeyCodeForKeySymbol(keySymbol);
    if (!keyCode) return std::nullopt;
    if (isFunctionKey(keySymbol) || (keySymbol >= XK_Left && keySymbol <= XK_Down))
        flags |= NSEventModifierFlagFunction;
    if (isNumericPadKey(keySymbol)) flags |= NSEventModifierFlagNumericPad;
    const auto code = static_cast<std::uint16_t>(*keyCode);
    return press ? NSEvent::keyDown(code, flags) : NSEvent::keyUp(code, flags);
}

// All that the reader thread works with. It is filled in before the thread starts; afterwards the
// masks belong to that thread, which rereads them without a lock. There is no destructor that
// frees the X resources: the failure path of open and the destructor of X11KeyEventSource do so by
// hand.
struct X11KeyEventSource::Connection {
    Display* display = nullptr;
    Window window = 0;
    int wakeFd = -1;
    carbon::X11ModifierMasks masks;
    std::shared_ptr<rt::Executor::Liveness> executor;  // events for a retired executor are dropped
    Deliver deliver;
    std::thread thread;

    // The job holds its own copies of the callback and the event, so it can still run after this
    // Connection is gone.
    void post(const NSEvent& event) {
        rt::Job job = [deliverCopy = deliver, event] { deliverCopy(event); };
        executor->post(job);
    }

    // Empties Xlib's queue without blocking: XNextEvent is called only while XPending reports an
    // event.
    void handleEvents() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                // Other mapping changes leave the modifier masks valid, so only a modifier change
                // rereads them.
                if (event.xmapping.request == MappingModifier) masks = carbon::readX11ModifierMasks(display);
                continue;
            }
            // The window also selects structure and focus events, which are discarded here.
            if (event.type != KeyPress && event.type != KeyRelease) continue;
            // Group 0, level 0 gives the unshifted symbol whatever is held: Shift with the A key
            // still yields the symbol for a, and Shift travels in the flags alone.
            const KeySym symbol = XkbKeycodeToKeysym(display, static_cast<KeyCode>(event.xkey.keycode), 0, 0);
            if (const auto translated =
                    nsEventForX11Key(event.type == KeyPress, symbol, event.xkey.state, masks))
                post(*translated);
        }
    }

    // The queue is drained before each poll because Xlib may already have read events into memory,
    // for instance during the calls in mapAndFocus. The socket would not show those as readable,
    // and they would wait until the next key. A failed poll, such as one interrupted by a signal,
    // just starts another round.
    void run() {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        for (;;) {
            handleEvents();
            if (::poll(fds, 2, -1) < 0) continue;
            // Any write to the wake descriptor ends the loop; its counter need not be read, since
            // the descriptor is not used again.
            if (fds[1].revents & POLLIN) return;
            if (fds[0].revents & (POLLHUP | POLLERR)) return;
        }
    }

    // Maps the window and waits, bounded, until it is viewable and has the input focus.
    bool mapAndFocus() {
        XMapRaised(display, window);
        XSync(display, False);
        const auto deadline = std::chrono::steady_clock::now() + kFocusTimeout;
        bool mapped = false;
        while (std::chrono::steady_clock::now() < deadline) {
            XEvent event;
            while (XCheckTypedWindowEvent(display, window, MapNotify, &event)) mapped = true;
            // X answers a focus request for a window that is not viewable with an error, so none
            // is sent before MapNotify arrives.
            if (mapped) {
                XSetInputFocus(display, window, RevertToParent, CurrentTime);
                XSync(display, False);
                Window focused = 0;
                int revert = 0;
                XGetInputFocus(display, &focused, &revert);
                // The focus is read back because the request alone proves nothing: another client
                // may have taken it. Each round asks again until the deadline.
                if (focused == window) return true;
            }
            // Sleeps until the display sends something or the poll interval ends, so the loop
            // neither spins nor misses the deadline by much. With a silent display, 5 s at 20 ms
            // makes about 250 looks.
            pollfd readable{ConnectionNumber(display), POLLIN, 0};
            ::poll(&readable, 1, pollTimeout(kFocusPoll));
        }
        return false;
    }
};

// An empty name is refused at once, since Xlib would treat it as a request for the default
// display.
std::unique_ptr<X11KeyEventSource> X11KeyEventSource::open(const std::string& displayName,
                                                           rt::Executor& executor, Deliver deliver) {
    if (displayName.empty() || !deliver) return nullptr;
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) return nullptr;
    // The initialisers follow the order of the fields, so a new field in Connection has to be
    // matched here.
    auto connection = std::make_unique<Connection>(
        Connection{display, 0, -1, {}, executor.liveness(), std::move(deliver), {}});
    const int screen = DefaultScreen(display);
    XSetWindowAttributes attributes{};
    // StructureNotifyMask is what brings the MapNotify that mapAndFocus waits for.
    attributes.event_mask = KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask;
    attributes.override_redirect = False;
    connection->window = XCreateWindow(display, RootWindow(display, screen), 0, 0, 64, 32, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWEventMask, &attributes);
    XStoreName(display, connection->window, "key events");
    XkbSetDetectableAutoRepeat(display, True, nullptr);  // repeats without releases, as the platform reports
    connection->masks = carbon::readX11ModifierMasks(display);
    connection->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // No thread runs yet at this point, so failure only has to release the descriptor, the window
    // and the connection.
    if (connection->wakeFd < 0 || !connection->mapAndFocus()) {
        if (connection->wakeFd >= 0) ::close(connection->wakeFd);
        XDestroyWindow(display, connection->window);
        XCloseDisplay(display);
        return nullptr;
    }
    // The thread keeps a plain pointer. It stays valid when the unique_ptr moves into the source,
    // because the Connection itself stays where it is on the heap.
    Connection* raw = connection.get();
    connection->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<X11KeyEventSource>(new X11KeyEventSource(std::move(connection)));
}

// An unset DISPLAY gives null here, an empty one gives null in open.
std::unique_ptr<X11KeyEventSource> X11KeyEventSource::openDefault(rt::Executor& executor) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr) return nullptr;
    return open(name, executor, [](const NSEvent& event) { NSApplication::shared().sendEvent(event); });
}

X11KeyEventSource::X11KeyEventSource(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

// The write makes the wake descriptor readable, which ends the poll in run. The join must come
// before the rest: until then the reader may still be using the display and the descriptor.
X11KeyEventSource::~X11KeyEventSource() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(connection_->wakeFd, &one, sizeof one);
    connection_->thread.join();
    XDestroyWindow(connection_->display, connection_->window);
    XCloseDisplay(connection_->display);
    ::close(connection_->wakeFd);
}

unsigned long X11KeyEventSource::window() const {
    return connection_->window;
}

}  // namespace platform
