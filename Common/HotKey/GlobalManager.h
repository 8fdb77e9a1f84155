// HotKey::GlobalManager: registers system-wide hot keys with the event manager and runs the action bound to
// a hot key each time it is pressed, whichever application is in front. Each registration gets an
// identifier (signature "VSRL", a number from 1 up that is never reused); the installed handler reads the
// identifier of a press on the main thread and hands it to the manager, which runs the matching action.
// Registering needs no started manager and starting needs no registrations: a press reaches an action while
// the handler is installed and its hot key registered.
// Threading: a serialised object. Every operation is a task that runs on the manager's executor, one at a
// time; actions and the error handler run there too and must return quickly. Presses are served after any
// call already running, in no guaranteed order among themselves.
// Lifetime: owned by one owner, which must not destroy it while one of its tasks is unfinished. Destroying it
// removes the handler and unregisters every hot key (on the destroying thread, after the jobs queued before);
// a press still in flight then finds nothing and does nothing, and queued presses are dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Common/Error/BaseErrorWithAssociatedValues.h"
#include "Common/HotKey/HotKey.h"
#include "Platform/carbon/CarbonEvents.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Task.h"

struct GlobalManagerErrorCases {
    struct alreadyStarted {
        bool operator==(const alreadyStarted&) const = default;
    };
    struct failedToInstallEventHandler {
        std::int32_t status = -1;
        bool operator==(const failedToInstallEventHandler&) const = default;
    };
    struct failedToRegisterHotkey {
        std::int32_t status = -1;
        bool operator==(const failedToRegisterHotkey&) const = default;
    };
    struct failedToUnregisterHotkey {
        std::int32_t status = -1;
        bool operator==(const failedToUnregisterHotkey&) const = default;
    };
    struct failedToGetHotKeyIDFromEvent {
        std::int32_t status = -1;
        bool operator==(const failedToGetHotKeyIDFromEvent&) const = default;
    };
    struct hotkeyAlreadyRegistered {
        bool operator==(const hotkeyAlreadyRegistered&) const = default;
    };
    struct hotkeyNotRegistered {
        bool operator==(const hotkeyNotRegistered&) const = default;
    };
    struct noRegistrationFoundForHotkeyID {
        carbon::EventHotKeyID identifier;
        bool operator==(const noRegistrationFoundForHotkeyID&) const = default;
    };
};

class HotKey::GlobalManager {
  public:
    class Error
        : public GlobalManagerErrorCases,
          public BaseErrorWithAssociatedValues<Error, GlobalManagerErrorCases::alreadyStarted,
                                               GlobalManagerErrorCases::failedToInstallEventHandler,
                                               GlobalManagerErrorCases::failedToRegisterHotkey,
                                               GlobalManagerErrorCases::failedToUnregisterHotkey,
                                               GlobalManagerErrorCases::failedToGetHotKeyIDFromEvent,
                                               GlobalManagerErrorCases::hotkeyAlreadyRegistered,
                                               GlobalManagerErrorCases::hotkeyNotRegistered,
                                               GlobalManagerErrorCases::noRegistrationFoundForHotkeyID> {
      public:
        using BaseErrorWithAssociatedValues::BaseErrorWithAssociatedValues;

        static std::string domain() { return "Error"; }
        static std::vector<Error> allCases();
        static std::string message(const alreadyStarted&) { return "The hotkey manager is already started."; }
        static std::string message(const failedToInstallEventHandler& e);
        static std::string message(const failedToRegisterHotkey& e);
        static std::string message(const failedToUnregisterHotkey& e);
        static std::string message(const failedToGetHotKeyIDFromEvent& e);
        static std::string message(const hotkeyAlreadyRegistered&) {
            return "The hotkey is already registered.";
        }
        static std::string message(const hotkeyNotRegistered&) { return "The hotkey is not registered."; }
        static std::string message(const noRegistrationFoundForHotkeyID& e);
    };

    using Action = std::function<void()>;
    using ErrorHandler = std::function<void(const Error&)>;

    struct Registration {
        Action action;
        carbon::EventHotKeyRef hotKeyRef = nullptr;
        carbon::EventHotKeyID hotKeyID;
    };

    // "VSRL" packed into 32 bits, the first character most significant.
    static constexpr std::uint32_t signatureFourCC = carbon::fourCharCode("VSRL");
    // The status of failedToRegisterHotkey once every identifier number has been used; the platform is not
    // asked then.
    static constexpr std::int32_t identifiersExhaustedStatus = -1;

    GlobalManager();
    ~GlobalManager();
    GlobalManager(const GlobalManager&) = delete;
    GlobalManager& operator=(const GlobalManager&) = delete;

    // Installs the press handler and keeps `errorHandler` (may be empty). Throws alreadyStarted (nothing
    // changes) or failedToInstallEventHandler (the error handler is dropped again).
    rt::Task<void> start(ErrorHandler errorHandler);
    // Removes the handler if one is installed; keeps registrations and error handler.
    rt::Task<void> stop();
    // Throws hotkeyAlreadyRegistered (no number used up) or failedToRegisterHotkey (the number is used up).
    rt::Task<void> registerHotkey(HotKey hotKey, Action action);
    // Throws hotkeyNotRegistered or failedToUnregisterHotkey (the entry stays).
    rt::Task<void> unregisterHotkey(HotKey hotKey);
    // Unregisters every hot key, stopping at the first failure, which it throws.
    rt::Task<void> unregisterAllHotkeys();
    // stop(), then unregisterAllHotkeys() with any failure ignored.
    rt::Task<void> cleanup();

    // What the manager holds now, for callers that show or check its state.
    rt::Task<bool> isStarted();
    rt::Task<std::vector<std::pair<HotKey, carbon::EventHotKeyID>>> registeredHotKeys();
    // The number the next registration gets; 4294967296 once every number has been used.
    rt::Task<std::uint64_t> nextHotKeyID();
    // Moves the counter (only forward), so a test can reach its end without four billion registrations.
    rt::Task<void> advanceNextHotKeyIDForTesting(std::uint64_t next);

    rt::SerialExecutor& executor() { return executor_; }

  private:
    static carbon::OSStatus handlePressEvent(carbon::EventHandlerCallRef, carbon::EventRef event,
                                             void* userData);
    void handleHotkeyID(carbon::EventHotKeyID identifier);
    void reportError(const Error& error);
    void stopNow();
    void unregisterNow(const HotKey& hotKey);

    // Touched only on the executor (or by the destructor once it holds the executor).
    std::unordered_map<HotKey, Registration> registrations_;
    carbon::EventHandlerRef eventHandlerRef_ = nullptr;
    std::uint64_t nextHotKeyID_ = 1;
    ErrorHandler errorHandler_;
    bool closed_ = false;  // set by the destructor: presses in flight do nothing
    // Last member: destroyed first, so it drops queued presses and waits for a running one before the state
    // above goes away.
    rt::SerialExecutor executor_{"HotKey.GlobalManager"};
};
