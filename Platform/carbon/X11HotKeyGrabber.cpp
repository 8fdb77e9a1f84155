#include "Platform/carbon/X11HotKeyGrabber.h"

#include "Platform/carbon/X11KeyMap.h"
#include "Platform/carbon/XlibLibrary.h"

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
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace carbon {
namespace {

// How long a caller waits for the display thread to answer a grab. A safety net against a hung server.
constexpr auto kAnswerTimeout = std::chrono::seconds(5);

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

struct X11HotKeyGrabber::Connection {
    explicit Connection(const XlibCalls& calls) : x(calls) {}

    const XlibCalls& x;
    Display* display = nullptr;
    Window root = 0;
    std::string name;
    int wakeFd = -1;
    PressHandler onPress;
    std::thread thread;

    // Modifier masks found in the server's modifier map.
    X11ModifierMasks masks;

    std::mutex mutex;  // guards `requests` and the answers
    std::condition_variable answered;
    std::deque<std::shared_ptr<Request>> requests;
    bool lost = false;

    // Display thread only: (X key code, X modifiers) -> (Carbon key code, Carbon modifiers).
    std::map<std::pair<unsigned, unsigned>, std::pair<std::uint32_t, std::uint32_t>> grabs;
    // Display thread only: the X keys of grabbed combinations that are down now. Detectable auto-repeat
    // only takes away the synthetic releases; the repeated presses still come, and are not reported.
    std::set<unsigned> held;

    unsigned xModifiers(std::uint32_t carbon) const { return masks.xMask(carbon); }
    unsigned significantMask() const { return masks.command | masks.shift | masks.option | masks.control; }
    std::vector<unsigned> lockStates() const {
        std::vector<unsigned> states{0};
        for (const unsigned lock : {masks.capsLock, masks.numLock, masks.scrollLock}) {
            if (lock == 0) continue;
            const std::size_t count = states.size();
            for (std::size_t i = 0; i < count; ++i) states.push_back(states[i] | lock);
        }
        return states;
    }

    void readModifierMap() { masks = readX11ModifierMasks(display); }

    OSStatus grab(std::uint32_t keyCode, std::uint32_t modifiers) {
        const KeySym symbol = keySymbolForCarbonKeyCode(keyCode);
        const KeyCode xKey = symbol ? x.keysymToKeycode(display, symbol) : 0;
        if (xKey == 0) return eventHotKeyInvalidErr;
        const unsigned mask = xModifiers(modifiers);
        if (grabs.contains({xKey, mask})) return eventHotKeyExistsErr;
        recordedErrorCode = 0;
        for (const unsigned locks : lockStates()) {
            x.grabKey(display, xKey, mask | locks, root, False, GrabModeAsync, GrabModeAsync);
        }
        x.sync(display, False);
        if (recordedErrorCode != 0) {
            // Refused (BadAccess: another client owns the combination); take back the grabs that did succeed.
            for (const unsigned locks : lockStates()) x.ungrabKey(display, xKey, mask | locks, root);
            x.sync(display, False);
            recordedErrorCode = 0;
            return eventHotKeyExistsErr;
        }
        grabs[{xKey, mask}] = {keyCode, modifiers};
        return noErr;
    }

    void ungrab(std::uint32_t keyCode, std::uint32_t modifiers) {
        const KeySym symbol = keySymbolForCarbonKeyCode(keyCode);
        const KeyCode xKey = symbol ? x.keysymToKeycode(display, symbol) : 0;
        const auto found = grabs.find({xKey, xModifiers(modifiers)});
        if (found == grabs.end()) return;
        for (const unsigned locks : lockStates())
            x.ungrabKey(display, xKey, found->first.second | locks, root);
        x.sync(display, False);
        recordedErrorCode = 0;
        held.erase(xKey);
        grabs.erase(found);
    }

    void handleEvents() {
        while (x.pending(display) > 0) {
            XEvent event;
            x.nextEvent(display, &event);
            if (event.type == MappingNotify) {
                x.refreshKeyboardMapping(&event.xmapping);
                continue;
            }
            if (event.type == KeyRelease) {
                held.erase(event.xkey.keycode);
                continue;
            }
            if (event.type != KeyPress) continue;
            const auto found = grabs.find({event.xkey.keycode, event.xkey.state & significantMask()});
            if (found == grabs.end() || !held.insert(event.xkey.keycode).second) continue;
            onPress(found->second.first, found->second.second);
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
    const XlibCalls* calls = xlib();
    if (calls == nullptr) return nullptr;
    const XlibCalls& x = *calls;
    static std::once_flag handlersInstalled;
    std::call_once(handlersInstalled, [&x] {
        x.setErrorHandler(recordError);
        x.setIOErrorHandler(ignoreIOError);
    });
    Display* display = x.openDisplay(name);
    if (display == nullptr) return nullptr;
    x.setIOErrorExitHandler(display, keepRunningAfterIOError, nullptr);
    auto connection = std::make_unique<Connection>(x);
    connection->display = display;
    connection->root = DefaultRootWindow(display);
    connection->name = name;
    connection->onPress = std::move(onPress);
    connection->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->wakeFd < 0) {
        x.closeDisplay(display);
        return nullptr;
    }
    x.setDetectableAutoRepeat(display, True, nullptr);  // no synthetic releases between repeated presses
    connection->readModifierMap();
    x.sync(display, False);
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
    connection_->x.closeDisplay(
        connection_->display);  // the server releases every grab of a closed connection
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
