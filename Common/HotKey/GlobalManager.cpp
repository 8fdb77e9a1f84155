#include "Common/HotKey/GlobalManager.h"

#include <algorithm>
#include <limits>

using Manager = HotKey::GlobalManager;

namespace {

std::string withStatus(const char* text, std::int32_t status) {
    return text + std::to_string(status) + ".";
}

}  // namespace

std::vector<Manager::Error> Manager::Error::allCases() {
    return {alreadyStarted{},
            failedToInstallEventHandler{-1},
            failedToRegisterHotkey{-1},
            failedToUnregisterHotkey{-1},
            failedToGetHotKeyIDFromEvent{-1},
            hotkeyAlreadyRegistered{},
            hotkeyNotRegistered{},
            noRegistrationFoundForHotkeyID{{0, 0}}};
}

std::string Manager::Error::message(const failedToInstallEventHandler& e) {
    return withStatus("Failed to install event handler with status code: ", e.status);
}
std::string Manager::Error::message(const failedToRegisterHotkey& e) {
    return withStatus("Failed to register hotkey with status code: ", e.status);
}
std::string Manager::Error::message(const failedToUnregisterHotkey& e) {
    return withStatus("Failed to unregister hotkey with status code: ", e.status);
}
std::string Manager::Error::message(const failedToGetHotKeyIDFromEvent& e) {
    return withStatus("Failed to get hotkey ID from event with status code: ", e.status);
}
std::string Manager::Error::message(const noRegistrationFoundForHotkeyID& e) {
    return "No registration found for hotkey ID: EventHotKeyID(signature: " +
           std::to_string(e.identifier.signature) + ", id: " + std::to_string(e.identifier.id) + ").";
}

Manager::GlobalManager() = default;

Manager::~GlobalManager() {
    auto tearDown = [this] {
        closed_ = true;
        errorHandler_ = nullptr;
        stopNow();
        std::vector<HotKey> hotKeys;
        for (const auto& [hotKey, registration] : registrations_) hotKeys.push_back(hotKey);
        for (const auto& hotKey : hotKeys) {
            carbon::UnregisterEventHotKey(registrations_.at(hotKey).hotKeyRef);
            registrations_.erase(hotKey);
        }
    };
    if (executor_.isCurrent()) {
        tearDown();
    } else {
        executor_.sync(tearDown);
    }
}

carbon::OSStatus Manager::handlePressEvent(carbon::EventHandlerCallRef, carbon::EventRef event,
                                           void* userData) {
    if (userData == nullptr) return carbon::noErr;
    auto* manager = static_cast<GlobalManager*>(userData);
    carbon::EventHotKeyID identifier;
    const carbon::OSStatus status =
        carbon::GetEventParameter(event, carbon::kEventParamDirectObject, carbon::typeEventHotKeyID, nullptr,
                                  sizeof identifier, nullptr, &identifier);
    // The event manager keeps the handler's user data alive for this call; the executor drops these jobs
    // when the manager goes.
    if (status == carbon::noErr) {
        manager->executor_.post([manager, identifier] { manager->handleHotkeyID(identifier); });
    } else {
        manager->executor_.post(
            [manager, status] { manager->reportError(Error::failedToGetHotKeyIDFromEvent{status}); });
    }
    return carbon::noErr;
}

void Manager::handleHotkeyID(carbon::EventHotKeyID identifier) {
    if (closed_) return;
    for (const auto& [hotKey, registration] : registrations_) {
        if (registration.hotKeyID == identifier) {
            const Action action = registration.action;  // the action may change the registrations
            if (action) action();
            return;
        }
    }
    reportError(Error::noRegistrationFoundForHotkeyID{identifier});
}

void Manager::reportError(const Error& error) {
    if (!closed_ && errorHandler_) errorHandler_(error);
}

void Manager::stopNow() {
    if (eventHandlerRef_ == nullptr) return;
    carbon::RemoveEventHandler(eventHandlerRef_);
    eventHandlerRef_ = nullptr;
}

void Manager::unregisterNow(const HotKey& hotKey) {
    const auto found = registrations_.find(hotKey);
    if (found == registrations_.end()) throw Error(Error::hotkeyNotRegistered{});
    const carbon::OSStatus status = carbon::UnregisterEventHotKey(found->second.hotKeyRef);
    if (status != carbon::noErr) throw Error(Error::failedToUnregisterHotkey{status});
    registrations_.erase(found);
}

rt::Task<void> Manager::start(ErrorHandler errorHandler) {
    co_await rt::hopTo(executor_);
    if (eventHandlerRef_ != nullptr) throw Error(Error::alreadyStarted{});
    errorHandler_ = std::move(errorHandler);
    const carbon::EventTypeSpec pressed{carbon::kEventClassKeyboard, carbon::kEventHotKeyPressed};
    carbon::EventHandlerRef installed = nullptr;
    const carbon::OSStatus status = carbon::InstallEventHandler(
        carbon::GetApplicationEventTarget(), &handlePressEvent, 1, &pressed, this, &installed);
    if (status != carbon::noErr) {
        errorHandler_ = nullptr;
        throw Error(Error::failedToInstallEventHandler{status});
    }
    eventHandlerRef_ = installed;
}

rt::Task<void> Manager::stop() {
    co_await rt::hopTo(executor_);
    stopNow();
}

rt::Task<void> Manager::registerHotkey(HotKey hotKey, Action action) {
    co_await rt::hopTo(executor_);
    if (registrations_.contains(hotKey)) throw Error(Error::hotkeyAlreadyRegistered{});
    // Numbers are never reused: past the last one, registering fails for good.
    if (nextHotKeyID_ > std::numeric_limits<std::uint32_t>::max()) {
        throw Error(Error::failedToRegisterHotkey{identifiersExhaustedStatus});
    }
    const carbon::EventHotKeyID identifier{signatureFourCC, static_cast<std::uint32_t>(nextHotKeyID_)};
    ++nextHotKeyID_;
    carbon::EventHotKeyRef reference = nullptr;
    const carbon::OSStatus status = carbon::RegisterEventHotKey(
        hotKey.keyCode, hotKey.modifiers, identifier, carbon::GetApplicationEventTarget(), 0, &reference);
    if (status != carbon::noErr) throw Error(Error::failedToRegisterHotkey{status});
    if (reference == nullptr) throw Error(Error::failedToRegisterHotkey{-1});
    registrations_.emplace(std::move(hotKey), Registration{std::move(action), reference, identifier});
}

rt::Task<void> Manager::unregisterHotkey(HotKey hotKey) {
    co_await rt::hopTo(executor_);
    unregisterNow(hotKey);
}

rt::Task<void> Manager::unregisterAllHotkeys() {
    co_await rt::hopTo(executor_);
    std::vector<HotKey> snapshot;
    for (const auto& [hotKey, registration] : registrations_) snapshot.push_back(hotKey);
    for (const auto& hotKey : snapshot) unregisterNow(hotKey);
}

rt::Task<void> Manager::cleanup() {
    co_await rt::hopTo(executor_);
    stopNow();
    try {
        co_await unregisterAllHotkeys();
    } catch (const Error&) {
        // Ignored by design: cleanup goes as far as it can.
    }
}

rt::Task<bool> Manager::isStarted() {
    co_await rt::hopTo(executor_);
    co_return eventHandlerRef_ != nullptr;
}

rt::Task<std::vector<std::pair<HotKey, carbon::EventHotKeyID>>> Manager::registeredHotKeys() {
    co_await rt::hopTo(executor_);
    std::vector<std::pair<HotKey, carbon::EventHotKeyID>> result;
    for (const auto& [hotKey, registration] : registrations_)
        result.emplace_back(hotKey, registration.hotKeyID);
    std::sort(result.begin(), result.end(),
              [](const auto& a, const auto& b) { return a.second.id < b.second.id; });
    co_return result;
}

rt::Task<std::uint64_t> Manager::nextHotKeyID() {
    co_await rt::hopTo(executor_);
    co_return nextHotKeyID_;
}

rt::Task<void> Manager::advanceNextHotKeyIDForTesting(std::uint64_t next) {
    co_await rt::hopTo(executor_);
    nextHotKeyID_ = std::max(nextHotKeyID_, std::min<std::uint64_t>(next, std::uint64_t(1) << 32));
}
