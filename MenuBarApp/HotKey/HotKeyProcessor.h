// HotKeyProcessor: keeps the agent's system-wide hot keys in step with the hot-key registrations. It owns
// one HotKey::GlobalManager, registers every registration that has a hot key when started, applies a
// changed list by difference, unregisters everything when stopped, and hands every fired action to its
// delegate (the agent's remote-control link), which turns it into a command for the main application.
// Every outcome is logged through the agent's logger; no operation reports a failure to its caller.
//
// Lists with a repeated identifier are merged first: the first registration of an identifier wins and each
// later one is logged and left out. An update does every unregistration (identifiers removed, combinations
// changed or dropped) before any registration, so two hot keys that swap their combinations both succeed;
// removed identifiers are visited in the order of the current list, the rest in the order of the new list.
//
// Threading: a serialised object: start, stop, updateRegistrations, isRunning and registrations hop onto its
// executor. It waits on the manager (another serialised object) at every registration step and does not
// guard against a second call entering meanwhile: its caller queues start, stop and updates one after
// another. A fired action travels from the manager's executor through a new task onto the processor's
// executor, where the delegate is called; the delegate must return at once.
// Lifetime: make it with std::make_shared (the actions bound to hot keys hold it weakly); a press after it
// is gone does nothing. Its owner must not destroy it while one of its operations is unfinished. The
// delegate is held weakly.
#pragma once

#include <memory>
#include <string>

#include "Common/HotKey/GlobalManager.h"
#include "Common/HotKey/HotKeyAction.h"
#include "Common/HotKey/HotKeyRegistration.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Task.h"

class HotKeyProcessorDelegate {
  public:
    virtual ~HotKeyProcessorDelegate() = default;
    // Called on the processor's executor for every press; must not block.
    virtual void executeHotKeyAction(HotKeyAction action) = 0;
};

class HotKeyProcessor : public std::enable_shared_from_this<HotKeyProcessor> {
  public:
    enum class State { idle, running };

    explicit HotKeyProcessor(std::weak_ptr<HotKeyProcessorDelegate> delegate);
    ~HotKeyProcessor();
    HotKeyProcessor(const HotKeyProcessor&) = delete;
    HotKeyProcessor& operator=(const HotKeyProcessor&) = delete;

    rt::Task<bool> isRunning();
    // Starts the manager and registers the list in order; the processor runs afterwards even when some or
    // all of it failed (logged).
    rt::Task<void> start(HotKeyRegistrationList registrations);
    // Stops the manager and unregisters every hot key; the registrations list is kept.
    rt::Task<void> stop();
    // Applies `registrations` by difference on the identifiers; looks at no state.
    rt::Task<void> updateRegistrations(HotKeyRegistrationList registrations);
    // The list of the last start or update (after merging repeated identifiers).
    rt::Task<HotKeyRegistrationList> registrations();

    HotKey::GlobalManager& hotKeyManager() { return *hotKeyManager_; }
    rt::SerialExecutor& executor() { return executor_; }

  private:
    static HotKeyRegistrationList mergingRepeatedIdentifiers(const HotKeyRegistrationList& list);
    rt::Task<void> registerHotKey(HotKeyRegistration registration);
    rt::Task<void> unregisterHotkey(HotKey hotKey);
    HotKey::GlobalManager::Action actionFor(const HotKeyRegistration& registration);
    static rt::Task<void> deliver(std::weak_ptr<HotKeyProcessor> weak, HotKeyAction action);
    void notifyDelegateOfHotKeyAction(HotKeyAction action);

    std::unique_ptr<HotKey::GlobalManager> hotKeyManager_;
    HotKeyRegistrationList registrations_;
    State state_ = State::idle;
    std::weak_ptr<HotKeyProcessorDelegate> delegate_;
    rt::SerialExecutor executor_{"HotKeyProcessor"};
};
