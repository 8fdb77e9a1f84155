// CarbonEvents: the platform's event manager as far as system-wide hot keys need it: event handlers on the
// application's event target, hot-key registration with a signature and an id, and reading the id of a
// pressed hot key from its event. Hot-key presses are delivered on the main executor (the main run loop),
// where the handlers installed for (kEventClassKeyboard, kEventHotKeyPressed) are called, newest first,
// until one returns something other than eventNotHandledErr.
//
// Presses come from two places:
//  - a real X display: while hot keys are registered and DISPLAY names a reachable X server, every hot key is
//    grabbed on the root window (X11HotKeyGrabber), so a press in any X client fires it. A grab the server
//    refuses because another client owns the combination makes the registration fail with
//    eventHotKeyExistsErr. The display is opened with the first registration and closed with the last.
//  - pressHotKey(), the programmatic press, for tests and for control paths. Without a display this is the
//    only way in, and the event manager says so once on standard error.
//
// Threading: every function may be called from any thread. Handlers run on the main executor only.
// Lifetime: RemoveEventHandler returns only once no call of that handler is running (unless called from
// that very handler), so the handler's user data may be destroyed right after. A press queued for the main
// executor when the last handler went finds no handler and does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace carbon {

using OSStatus = std::int32_t;
using FourCharCode = std::uint32_t;

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus paramErr = -50;
inline constexpr OSStatus eventInternalErr = -9868;
inline constexpr OSStatus eventParameterNotFoundErr = -9870;
inline constexpr OSStatus eventNotHandledErr = -9874;
inline constexpr OSStatus eventHotKeyExistsErr = -9878;
inline constexpr OSStatus eventHotKeyInvalidErr = -9879;

// Four characters packed into 32 bits, the first in the most significant byte.
constexpr FourCharCode fourCharCode(const char (&text)[5]) {
    return (FourCharCode(static_cast<unsigned char>(text[0])) << 24) |
           (FourCharCode(static_cast<unsigned char>(text[1])) << 16) |
           (FourCharCode(static_cast<unsigned char>(text[2])) << 8) |
           FourCharCode(static_cast<unsigned char>(text[3]));
}

inline constexpr FourCharCode kEventClassKeyboard = fourCharCode("keyb");
inline constexpr std::uint32_t kEventHotKeyPressed = 5;
inline constexpr FourCharCode kEventParamDirectObject = fourCharCode("----");
inline constexpr FourCharCode typeEventHotKeyID = fourCharCode("hkid");

// Carbon modifier bits.
inline constexpr std::uint32_t cmdKey = 0x0100;
inline constexpr std::uint32_t shiftKey = 0x0200;
inline constexpr std::uint32_t optionKey = 0x0800;
inline constexpr std::uint32_t controlKey = 0x1000;

struct EventTypeSpec {
    FourCharCode eventClass = 0;
    std::uint32_t eventKind = 0;
};

struct EventHotKeyID {
    FourCharCode signature = 0;
    std::uint32_t id = 0;
    bool operator==(const EventHotKeyID&) const = default;
};

// One event: its class, kind and typed parameters (type and raw bytes per name).
class Event {
  public:
    struct Parameter {
        FourCharCode type = 0;
        std::vector<std::uint8_t> bytes;
    };
    Event(FourCharCode eventClass, std::uint32_t eventKind)
        : eventClass_(eventClass), eventKind_(eventKind) {}

    FourCharCode eventClass() const { return eventClass_; }
    std::uint32_t eventKind() const { return eventKind_; }
    void setParameter(FourCharCode name, Parameter parameter) { parameters_[name] = std::move(parameter); }
    const Parameter* parameter(FourCharCode name) const;

    // A hot-key press: the id as the direct object of type typeEventHotKeyID.
    static Event hotKeyPressed(EventHotKeyID id);

  private:
    FourCharCode eventClass_;
    std::uint32_t eventKind_;
    std::map<FourCharCode, Parameter> parameters_;
};

struct EventTarget;
struct EventHandler;
struct EventHotKey;
struct EventHandlerCall;
using EventRef = const Event*;
using EventTargetRef = EventTarget*;
using EventHandlerRef = EventHandler*;
using EventHotKeyRef = EventHotKey*;
using EventHandlerCallRef = EventHandlerCall*;
using EventHandlerProcPtr = OSStatus (*)(EventHandlerCallRef nextHandler, EventRef event, void* userData);

EventTargetRef GetApplicationEventTarget();

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerProcPtr handler, std::size_t typeCount,
                             const EventTypeSpec* types, void* userData, EventHandlerRef* outRef);
OSStatus RemoveEventHandler(EventHandlerRef handler);

// Registers `keyCode` with the Carbon `modifiers` for this process. eventHotKeyExistsErr when this process
// or (on X) another client holds the combination; eventHotKeyInvalidErr when the X keyboard has no key for
// the code; eventInternalErr when the X server does not answer.
OSStatus RegisterEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                             EventTargetRef target, std::uint32_t options, EventHotKeyRef* outRef);
OSStatus UnregisterEventHotKey(EventHotKeyRef hotKey);

// Copies the parameter `name` into `outData` when it has type `desiredType` and fits in `bufferSize`.
OSStatus GetEventParameter(EventRef event, FourCharCode name, FourCharCode desiredType,
                           FourCharCode* outActualType, std::size_t bufferSize, std::size_t* outActualSize,
                           void* outData);

// The programmatic press: when a hot key with exactly these key code and modifiers is registered, its press
// event is queued for the main executor and the result is true; otherwise nothing happens.
bool pressHotKey(std::uint32_t keyCode, std::uint32_t modifiers);
// Queues `event` for the application's handlers on the main executor, as the platform would deliver it.
void postEvent(Event event);
// Whether registered hot keys are grabbed on an X display right now.
bool isGrabbingOnDisplay();

}  // namespace carbon
