#include "MenuBarApp/HotKey/HotKeyProcessor.h"

#include <map>
#include <set>

#include "MenuBarApp/RemoteControl/AgentLog.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/Spawn.h"

HotKeyProcessor::HotKeyProcessor(std::weak_ptr<HotKeyProcessorDelegate> delegate)
    : hotKeyManager_(std::make_unique<HotKey::GlobalManager>()), delegate_(std::move(delegate)) {}

HotKeyProcessor::~HotKeyProcessor() = default;

rt::Task<bool> HotKeyProcessor::isRunning() {
    co_await rt::hopTo(executor_);
    co_return state_ == State::running;
}

rt::Task<HotKeyRegistrationList> HotKeyProcessor::registrations() {
    co_await rt::hopTo(executor_);
    co_return registrations_;
}

HotKeyRegistrationList HotKeyProcessor::mergingRepeatedIdentifiers(const HotKeyRegistrationList& list) {
    HotKeyRegistrationList merged;
    merged.reserve(list.size());
    std::set<platform::UUID::Bytes> seen;
    for (const auto& registration : list) {
        if (!seen.insert(registration.id.bytes()).second) {
            agentlog::message("Ignoring repeated hotkey registration " + registration.id.uuidString() +
                                  " for action " + registration.actionIdentifier.rawValue() + ".",
                              LogLevel::error);
            continue;
        }
        merged.push_back(registration);
    }
    return merged;
}

rt::Task<void> HotKeyProcessor::start(HotKeyRegistrationList list) {
    co_await rt::hopTo(executor_);
    if (state_ == State::running) {
        agentlog::message("Hotkey processor is already running.", LogLevel::error);
        co_return;
    }
    list = mergingRepeatedIdentifiers(list);
    try {
        co_await hotKeyManager_->start([](const HotKey::GlobalManager::Error& error) {
            agentlog::error(error, "Hotkey manager failed", LogLevel::error);
        });
    } catch (const std::exception& error) {
        agentlog::error(error, "Failed to start hotkey manager", LogLevel::error);
    }
    for (const auto& registration : list) {
        try {
            co_await registerHotKey(registration);
        } catch (const std::exception& error) {
            agentlog::error(
                error, "Failed to register hotkey for action " + registration.actionIdentifier.rawValue(),
                LogLevel::error);
        }
    }
    registrations_ = std::move(list);
    state_ = State::running;
    agentlog::message("Started hotkey manager.", LogLevel::debug);
}

rt::Task<void> HotKeyProcessor::stop() {
    co_await rt::hopTo(executor_);
    if (state_ != State::running) {
        agentlog::message("Hotkey processor is not running.", LogLevel::error);
        co_return;
    }
    try {
        co_await hotKeyManager_->stop();
    } catch (const std::exception& error) {
        agentlog::error(error, "Failed to stop hotkey manager", LogLevel::error);
    }
    try {
        co_await hotKeyManager_->unregisterAllHotkeys();
    } catch (const std::exception& error) {
        agentlog::error(error, "Failed to unregister all hotkeys", LogLevel::error);
    }
    state_ = State::idle;
    agentlog::message("Stopped hotkey manager.", LogLevel::debug);
}

rt::Task<void> HotKeyProcessor::updateRegistrations(HotKeyRegistrationList list) {
    co_await rt::hopTo(executor_);
    list = mergingRepeatedIdentifiers(list);
    std::map<platform::UUID::Bytes, const HotKeyRegistration*> current;
    for (const auto& registration : registrations_) current.emplace(registration.id.bytes(), &registration);
    std::set<platform::UUID::Bytes> kept;
    for (const auto& registration : list) kept.insert(registration.id.bytes());

    // First every combination that goes away: removed identifiers, then changed or dropped combinations.
    std::vector<HotKey> toUnregister;
    for (const auto& old : registrations_) {
        if (!kept.contains(old.id.bytes()) && old.hotKey) toUnregister.push_back(*old.hotKey);
    }
    std::vector<const HotKeyRegistration*> toRegister;
    for (const auto& registration : list) {
        const auto found = current.find(registration.id.bytes());
        const HotKeyRegistration* old = found == current.end() ? nullptr : found->second;
        const bool oldHasKey = old && old->hotKey;
        if (oldHasKey && (!registration.hotKey || *registration.hotKey != *old->hotKey))
            toUnregister.push_back(*old->hotKey);
        if (registration.hotKey && (!oldHasKey || *registration.hotKey != *old->hotKey))
            toRegister.push_back(&registration);
    }
    for (const auto& hotKey : toUnregister) co_await unregisterHotkey(hotKey);
    for (const auto* registration : toRegister) {
        try {
            co_await registerHotKey(*registration);
        } catch (const std::exception& error) {
            agentlog::error(error,
                            "Failed to register hotkey " + registration->hotKey->userFriendlyDescription,
                            LogLevel::error);
        }
    }
    registrations_ = std::move(list);
}

rt::Task<void> HotKeyProcessor::registerHotKey(HotKeyRegistration registration) {
    if (!registration.hotKey) co_return;
    const HotKey hotKey = *registration.hotKey;
    co_await hotKeyManager_->registerHotkey(hotKey, actionFor(registration));
    agentlog::message("Registered hotkey " + hotKey.userFriendlyDescription + " for action " +
                          registration.actionIdentifier.rawValue(),
                      LogLevel::info);
}

rt::Task<void> HotKeyProcessor::unregisterHotkey(HotKey hotKey) {
    try {
        co_await hotKeyManager_->unregisterHotkey(hotKey);
        agentlog::message("Unregistered hotkey " + hotKey.userFriendlyDescription, LogLevel::info);
    } catch (const std::exception& error) {
        agentlog::error(error, "Failed to unregister hotkey " + hotKey.userFriendlyDescription,
                        LogLevel::error);
    }
}

HotKey::GlobalManager::Action HotKeyProcessor::actionFor(const HotKeyRegistration& registration) {
    // The callback runs on the manager's executor: it only starts a task that holds the processor weakly.
    return [weak = weak_from_this(), action = registration.actionIdentifier] {
        rt::spawn(rt::poolExecutor(), deliver(weak, action), "HotKeyProcessor.deliver");
    };
}

rt::Task<void> HotKeyProcessor::deliver(std::weak_ptr<HotKeyProcessor> weak, HotKeyAction action) {
    auto self = weak.lock();
    if (!self) co_return;
    co_await rt::hopTo(self->executor_);
    self->notifyDelegateOfHotKeyAction(action);
}

void HotKeyProcessor::notifyDelegateOfHotKeyAction(HotKeyAction action) {
    if (auto delegate = delegate_.lock()) delegate->executeHotKeyAction(action);
}
