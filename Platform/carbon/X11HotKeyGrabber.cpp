#include "Platform/carbon/X11HotKeyGrabber.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

namespace carbon {
namespace {

// How long a caller waits for the display thread to answer a grab. A safety net against a hung server.
constexpr auto kAnswerTimeout = std::chrono::seconds(5);

struct KeyPosition {
    std::uint32_t keyCode;
    KeySym symbol;
};

// Carbon virtual key codes (physical positions of the ANSI keyboard) and the unshifted X symbol there.
constexpr KeyPosition kKeyPositions[] = {
    {0, XK_a},
    {1, XK_s},
    {2, XK_d},
    {3, XK_f},
    {4, XK_h},
    {5, XK_g},
    {6, XK_z},
    {7, XK_x},
    {8, XK_c},
    {9, XK_v},
    {11, XK_b},
    {12, XK_q},
    {13, XK_w},
    {14, XK_e},
    {15, XK_r},
    {16, XK_y},
    {17, XK_t},
    {18, XK_1},
    {19, XK_2},
    {20, XK_3},
    {21, XK_4},
    {22, XK_6},
    {23, XK_5},
    {24, XK_equal},
    {25, XK_9},
    {26, XK_7},
    {27, XK_minus},
    {28, XK_8},
    {29, XK_0},
    {30, XK_bracketright},
    {31, XK_o},
    {32, XK_u},
    {33, XK_bracketleft},
    {34, XK_i},
    {35, XK_p},
    {36, XK_Return},
    {37, XK_l},
    {38, XK_j},
    {39, XK_apostrophe},
    {40, XK_k},
    {41, XK_semicolon},
    {42, XK_backslash},
    {43, XK_comma},
    {44, XK_slash},
    {45, XK_n},
    {46, XK_m},
    {47, XK_period},
    {48, XK_Tab},
    {49, XK_space},
    {50, XK_grave},
    {51, XK_BackSpace},
    {53, XK_Escape},
    {64, XK_F17},
    {65, XK_KP_Decimal},
    {67, XK_KP_Multiply},
    {69, XK_KP_Add},
    {71, XK_Clear},
    {75, XK_KP_Divide},
    {76, XK_KP_Enter},
    {78, XK_KP_Subtract},
    {79, XK_F18},
    {80, XK_F19},
    {81, XK_KP_Equal},
    {82, XK_KP_0},
    {83, XK_KP_1},
    {84, XK_KP_2},
    {85, XK_KP_3},
    {86, XK_KP_4},
    {87, XK_KP_5},
    {88, XK_KP_6},
    {89, XK_KP_7},
    {90, XK_F20},
    {91, XK_KP_8},
    {92, XK_KP_9},
    {96, XK_F5},
    {97, XK_F6},
    {98, XK_F7},
    {99, XK_F3},
    {100, XK_F8},
    {101, XK_F9},
    {103, XK_F11},
    {105, XK_F13},
    {106, XK_F16},
    {107, XK_F14},
    {109, XK_F10},
    {111, XK_F12},
    {113, XK_F15},
    {114, XK_Help},
    {115, XK_Home},
    {116, XK_Prior},
    {117, XK_Delete},
    {118, XK_F4},
    {119, XK_End},
    {120, XK_F2},
    {121, XK_Next},
    {122, XK_F1},
    {123, XK_Left},
    {124, XK_Right},
    {125, XK_Down},
    {126, XK_Up},
};

// Xlib reports protocol errors through one process-wide handler; the display thread reads what it recorded
// right after the round trip that caused it.
thread_local int recordedErrorCode = 0;

int recordError(Display*, XErrorEvent* event) {
    recordedErrorCode = event->error_code;
    return 0;
}

// A lost connection must not end the process (Xlib's default); the display thread notices and stops.
int ignoreIOError(Display*) {
    return 0;
}
void keepRunningAfterIOError(Display*, void*) {}

enum class RequestKind { grab, ungrab, stop };

struct Request {
    RequestKind kind;
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    bool answered = false;
    OSStatus status = noErr;
};

}  // namespace

unsigned long keySymbolForCarbonKeyCode(std::uint32_t keyCode) {
    for (const auto& position : kKeyPositions) {
        if (position.keyCode == keyCode) return position.symbol;
    }
    return 0;
}

struct X11HotKeyGrabber::Connection {
    Display* display = nullptr;
    Window root = 0;
    std::string name;
    int wakeFd = -1;
    PressHandler onPress;
    std::thread thread;

    // Modifier masks found in the server's modifier map.
    unsigned commandMask = Mod4Mask, optionMask = Mod1Mask, numLockMask = 0, scrollLockMask = 0;

    std::mutex mutex;  // guards `requests` and the answers
    std::condition_variable answered;
    std::deque<std::shared_ptr<Request>> requests;
    bool lost = false;

    // Display thread only: (X key code, X modifiers) -> (Carbon key code, Carbon modifiers).
    std::map<std::pair<unsigned, unsigned>, std::pair<std::uint32_t, std::uint32_t>> grabs;

    unsigned xModifiers(std::uint32_t carbon) const {
        unsigned mask = 0;
        if (carbon & cmdKey) mask |= commandMask;
        if (carbon & shiftKey) mask |= ShiftMask;
        if (carbon & optionKey) mask |= optionMask;
        if (carbon & controlKey) mask |= ControlMask;
        return mask;
    }
    unsigned significantMask() const { return commandMask | ShiftMask | optionMask | ControlMask; }
    std::vector<unsigned> lockStates() const {
        std::vector<unsigned> states{0};
        for (const unsigned lock : {unsigned(LockMask), numLockMask, scrollLockMask}) {
            if (lock == 0) continue;
            const std::size_t count = states.size();
            for (std::size_t i = 0; i < count; ++i) states.push_back(states[i] | lock);
        }
        return states;
    }

    void readModifierMap() {
        XModifierKeymap* map = XGetModifierMapping(display);
        if (map == nullptr) return;
        auto maskHolding = [&](KeySym symbol) -> unsigned {
            const KeyCode code = XKeysymToKeycode(display, symbol);
            if (code == 0) return 0;
            for (int modifier = 0; modifier < 8; ++modifier) {
                for (int i = 0; i < map->max_keypermod; ++i) {
                    if (map->modifiermap[modifier * map->max_keypermod + i] == code) return 1u << modifier;
                }
            }
            return 0;
        };
        numLockMask = maskHolding(XK_Num_Lock);
        scrollLockMask = maskHolding(XK_Scroll_Lock);
        if (const unsigned super = maskHolding(XK_Super_L)) commandMask = super;
        if (const unsigned alt = maskHolding(XK_Alt_L)) optionMask = alt;
        XFreeModifiermap(map);
    }

    OSStatus grab(std::uint32_t keyCode, std::uint32_t modifiers) {
        const KeySym symbol = keySymbolForCarbonKeyCode(keyCode);
        const KeyCode xKey = symbol ? XKeysymToKeycode(display, symbol) : 0;
        if (xKey == 0) return eventHotKeyInvalidErr;
        const unsigned mask = xModifiers(modifiers);
        if (grabs.contains({xKey, mask})) return eventHotKeyExistsErr;
        recordedErrorCode = 0;
        for (const unsigned locks : lockStates()) {
            XGrabKey(display, xKey, mask | locks, root, False, GrabModeAsync, GrabModeAsync);
        }
        XSync(display, False);
        if (recordedErrorCode != 0) {
            // Refused (BadAccess: another client owns the combination); take back the grabs that did succeed.
            for (const unsigned locks : lockStates()) XUngrabKey(display, xKey, mask | locks, root);
            XSync(display, False);
            recordedErrorCode = 0;
            return eventHotKeyExistsErr;
        }
        grabs[{xKey, mask}] = {keyCode, modifiers};
        return noErr;
    }

    void ungrab(std::uint32_t keyCode, std::uint32_t modifiers) {
        const KeySym symbol = keySymbolForCarbonKeyCode(keyCode);
        const KeyCode xKey = symbol ? XKeysymToKeycode(display, symbol) : 0;
        const auto found = grabs.find({xKey, xModifiers(modifiers)});
        if (found == grabs.end()) return;
        for (const unsigned locks : lockStates())
            XUngrabKey(display, xKey, found->first.second | locks, root);
        XSync(display, False);
        recordedErrorCode = 0;
        grabs.erase(found);
    }

    void handleEvents() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                continue;
            }
            if (event.type != KeyPress) continue;
            const auto found = grabs.find({event.xkey.keycode, event.xkey.state & significantMask()});
            if (found != grabs.end()) onPress(found->second.first, found->second.second);
        }
    }

    // Answers every queued request; false once asked to stop.
    bool serveRequests() {
        std::unique_lock lock(mutex);
        while (!requests.empty()) {
            auto request = requests.front();
            requests.pop_front();
            if (request->kind == RequestKind::stop) return false;
            lock.unlock();
            if (request->kind == RequestKind::grab) {
                request->status = grab(request->keyCode, request->modifiers);
            } else {
                ungrab(request->keyCode, request->modifiers);
            }
            lock.lock();
            request->answered = true;
            answered.notify_all();
        }
        return true;
    }

    void run() {
        pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        for (;;) {
            handleEvents();
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[0].revents & (POLLHUP | POLLERR)) break;
            if (fds[1].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto ignored = ::read(wakeFd, &count, sizeof count);
                if (!serveRequests()) break;
            }
            // XPending reads what arrived; on a dead connection it returns 0 and the next poll reports the
            // hang-up.
        }
        std::lock_guard lock(mutex);
        lost = true;
        for (auto& request : requests) {
            request->answered = true;
            request->status = eventInternalErr;
        }
        requests.clear();
        answered.notify_all();
    }

    OSStatus ask(RequestKind kind, std::uint32_t keyCode, std::uint32_t modifiers) {
        auto request = std::make_shared<Request>(Request{kind, keyCode, modifiers});
        std::unique_lock lock(mutex);
        if (lost) return eventInternalErr;
        requests.push_back(request);
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = ::write(wakeFd, &one, sizeof one);
        if (!answered.wait_for(lock, kAnswerTimeout, [&] { return request->answered; })) {
            std::erase(requests, request);
            return eventInternalErr;
        }
        return request->status;
    }
};

std::unique_ptr<X11HotKeyGrabber> X11HotKeyGrabber::open(PressHandler onPress) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return nullptr;
    static std::once_flag handlersInstalled;
    std::call_once(handlersInstalled, [] {
        XSetErrorHandler(recordError);
        XSetIOErrorHandler(ignoreIOError);
    });
    Display* display = XOpenDisplay(name);
    if (display == nullptr) return nullptr;
    XSetIOErrorExitHandler(display, keepRunningAfterIOError, nullptr);
    auto connection = std::make_unique<Connection>();
    connection->display = display;
    connection->root = DefaultRootWindow(display);
    connection->name = name;
    connection->onPress = std::move(onPress);
    connection->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->wakeFd < 0) {
        XCloseDisplay(display);
        return nullptr;
    }
    XkbSetDetectableAutoRepeat(display, True, nullptr);  // one press per key-down, as the platform reports
    connection->readModifierMap();
    XSync(display, False);
    Connection* raw = connection.get();
    connection->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<X11HotKeyGrabber>(new X11HotKeyGrabber(std::move(connection)));
}

X11HotKeyGrabber::X11HotKeyGrabber(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}

X11HotKeyGrabber::~X11HotKeyGrabber() {
    {
        std::lock_guard lock(connection_->mutex);
        connection_->requests.push_back(std::make_shared<Request>(Request{RequestKind::stop}));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(connection_->wakeFd, &one, sizeof one);
    connection_->thread.join();
    XCloseDisplay(connection_->display);  // the server releases every grab of a closed connection
    ::close(connection_->wakeFd);
}

OSStatus X11HotKeyGrabber::grab(std::uint32_t keyCode, std::uint32_t modifiers) {
    return connection_->ask(RequestKind::grab, keyCode, modifiers);
}

void X11HotKeyGrabber::ungrab(std::uint32_t keyCode, std::uint32_t modifiers) {
    connection_->ask(RequestKind::ungrab, keyCode, modifiers);
}

const std::string& X11HotKeyGrabber::displayName() const {
    return connection_->name;
}

}  // namespace carbon
