#include "Platform/carbon/CarbonEvents.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "Platform/carbon/X11HotKeyGrabber.h"
#include "Platform/runtime/Runtime.h"

namespace carbon {

struct EventTarget {};

struct EventHandler {
    EventHandlerProcPtr proc = nullptr;
    std::vector<EventTypeSpec> types;
    void* userData = nullptr;
    bool removed = false;  // under Registry::mutex

    bool handles(const Event& event) const {
        return std::any_of(types.begin(), types.end(), [&](const EventTypeSpec& type) {
            return type.eventClass == event.eventClass() && type.eventKind == event.eventKind();
        });
    }
};

struct EventHotKey {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    EventHotKeyID id;
};

namespace {

// The process's hot keys and handlers. Lock order: dispatch, then registration, then mutex.
struct Registry {
    EventTarget applicationTarget;
    std::recursive_mutex dispatch;  // held while handlers run, so removal waits for a running call
    std::mutex registration;        // serialises register and unregister, held while the display answers
    std::mutex mutex;               // guards the two lists below; the display thread takes only this one
    std::vector<std::shared_ptr<EventHandler>> handlers;  // in installation order
    std::vector<std::unique_ptr<EventHotKey>> hotKeys;
    std::unique_ptr<X11HotKeyGrabber> grabber;  // under `registration`; present while hot keys are grabbed
    std::once_flag toldProgrammaticOnly;
};

Registry& registry() {
    static Registry* instance =
        new Registry();  // lives as long as the process: the display thread may use it
    return *instance;
}

void dispatch(const Event& event) {
    Registry& r = registry();
    std::lock_guard dispatchLock(r.dispatch);
    std::vector<std::shared_ptr<EventHandler>> handlers;
    {
        std::lock_guard lock(r.mutex);
        handlers.assign(r.handlers.rbegin(), r.handlers.rend());
    }
    for (const auto& handler : handlers) {
        {
            std::lock_guard lock(r.mutex);
            if (handler->removed) continue;
        }
        if (!handler->handles(event)) continue;
        if (handler->proc(nullptr, &event, handler->userData) != eventNotHandledErr) return;
    }
}

// Under Registry::mutex: queues the event for the main executor while anybody listens.
void postLocked(Registry& r, Event event) {
    if (r.handlers.empty()) return;
    rt::mainExecutor().post([event = std::move(event)] { dispatch(event); });
}

bool pressLocked(Registry& r, std::uint32_t keyCode, std::uint32_t modifiers) {
    for (const auto& hotKey : r.hotKeys) {
        if (hotKey->keyCode == keyCode && hotKey->modifiers == modifiers) {
            postLocked(r, Event::hotKeyPressed(hotKey->id));
            return true;
        }
    }
    return false;
}

}  // namespace

const Event::Parameter* Event::parameter(FourCharCode name) const {
    const auto found = parameters_.find(name);
    return found == parameters_.end() ? nullptr : &found->second;
}

Event Event::hotKeyPressed(EventHotKeyID id) {
    Event event(kEventClassKeyboard, kEventHotKeyPressed);
    Parameter parameter{typeEventHotKeyID, std::vector<std::uint8_t>(sizeof(EventHotKeyID))};
    std::memcpy(parameter.bytes.data(), &id, sizeof id);
    event.setParameter(kEventParamDirectObject, std::move(parameter));
    return event;
}

EventTargetRef GetApplicationEventTarget() {
    return &registry().applicationTarget;
}

OSStatus InstallEventHandler(EventTargetRef target, EventHandlerProcPtr handler, std::size_t typeCount,
                             const EventTypeSpec* types, void* userData, EventHandlerRef* outRef) {
    Registry& r = registry();
    if (target != &r.applicationTarget || handler == nullptr || (typeCount > 0 && types == nullptr))
        return paramErr;
    auto installed = std::make_shared<EventHandler>();
    installed->proc = handler;
    installed->types.assign(types, types + typeCount);
    installed->userData = userData;
    std::lock_guard lock(r.mutex);
    r.handlers.push_back(installed);
    if (outRef) *outRef = installed.get();
    return noErr;
}

OSStatus RemoveEventHandler(EventHandlerRef handler) {
    Registry& r = registry();
    std::lock_guard dispatchLock(r.dispatch);
    std::lock_guard lock(r.mutex);
    const auto found = std::find_if(r.handlers.begin(), r.handlers.end(),
                                    [&](const auto& installed) { return installed.get() == handler; });
    if (found == r.handlers.end()) return paramErr;
    (*found)->removed = true;
    r.handlers.erase(found);
    return noErr;
}

OSStatus RegisterEventHotKey(std::uint32_t keyCode, std::uint32_t modifiers, EventHotKeyID id,
                             EventTargetRef target, std::uint32_t /*options*/, EventHotKeyRef* outRef) {
    Registry& r = registry();
    if (target != &r.applicationTarget) return paramErr;
    std::lock_guard registrationLock(r.registration);
    {
        std::lock_guard lock(r.mutex);
        for (const auto& hotKey : r.hotKeys) {
            if (hotKey->keyCode == keyCode && hotKey->modifiers == modifiers) return eventHotKeyExistsErr;
        }
    }
    if (!r.grabber) {
        r.grabber = X11HotKeyGrabber::open([&r](std::uint32_t key, std::uint32_t mods) {
            std::lock_guard lock(r.mutex);
            pressLocked(r, key, mods);
        });
        if (!r.grabber) {
            std::call_once(r.toldProgrammaticOnly, [] {
                std::fputs("[carbon] no X display: hot keys fire only when pressed programmatically\n",
                           stderr);
            });
        }
    }
    if (r.grabber) {
        if (const OSStatus status = r.grabber->grab(keyCode, modifiers); status != noErr) {
            std::lock_guard lock(r.mutex);
            if (r.hotKeys.empty()) r.grabber.reset();
            return status;
        }
    }
    auto hotKey = std::make_unique<EventHotKey>(EventHotKey{keyCode, modifiers, id});
    std::lock_guard lock(r.mutex);
    if (outRef) *outRef = hotKey.get();
    r.hotKeys.push_back(std::move(hotKey));
    return noErr;
}

OSStatus UnregisterEventHotKey(EventHotKeyRef hotKey) {
    Registry& r = registry();
    std::lock_guard registrationLock(r.registration);
    std::unique_ptr<EventHotKey> removed;
    bool last = false;
    {
        std::lock_guard lock(r.mutex);
        const auto found = std::find_if(r.hotKeys.begin(), r.hotKeys.end(),
                                        [&](const auto& registered) { return registered.get() == hotKey; });
        if (found == r.hotKeys.end()) return eventHotKeyInvalidErr;
        removed = std::move(*found);
        r.hotKeys.erase(found);
        last = r.hotKeys.empty();
    }
    if (r.grabber) {
        r.grabber->ungrab(removed->keyCode, removed->modifiers);
        if (last) r.grabber.reset();  // closes the display; the next registration opens it again
    }
    return noErr;
}

OSStatus GetEventParameter(EventRef event, FourCharCode name, FourCharCode desiredType,
                           FourCharCode* outActualType, std::size_t bufferSize, std::size_t* outActualSize,
                           void* outData) {
    if (event == nullptr) return paramErr;
    const Event::Parameter* parameter = event->parameter(name);
    if (parameter == nullptr || parameter->type != desiredType) return eventParameterNotFoundErr;
    if (outActualType) *outActualType = parameter->type;
    if (outActualSize) *outActualSize = parameter->bytes.size();
    if (outData == nullptr || parameter->bytes.size() > bufferSize) return paramErr;
    std::memcpy(outData, parameter->bytes.data(), parameter->bytes.size());
    return noErr;
}

bool pressHotKey(std::uint32_t keyCode, std::uint32_t modifiers) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return pressLocked(r, keyCode, modifiers);
}

void postEvent(Event event) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    postLocked(r, std::move(event));
}

bool isGrabbingOnDisplay() {
    Registry& r = registry();
    std::lock_guard registrationLock(r.registration);
    return r.grabber != nullptr;
}

}  // namespace carbon
