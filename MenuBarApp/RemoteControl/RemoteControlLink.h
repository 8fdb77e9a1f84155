// RemoteControlLink: the agent's side of the link with the main application and of the hot keys. It owns
// the exported VistrelMenuBarProxy, the MainAppProxy listener, the last known RemoteControlState, the
// fetches waiting for a reply (PendingStateFetches), the hot-key processor with its queue of operations
// (HotKeyProcessorQueue) and the commander (RemoteControlCommander, with the one table of which command each
// action sends); it asks the main application for its state when it connects and after every connection
// event (except the refusal of a peer that is not the main application), adopts every state the main
// application pushes, and turns hot-key actions and menu commands into commands for the main application, or
// into the recorder's deep link when it is not connected.
//
// The agent's model owns one link and reads the state from it; the model's launch operation is handed in
// as the recorder launcher (without one, the recorder's link is opened through the workspace directly).
//
// State rules: a fetch replaces the state (a failed one clears it); a push that decodes replaces it, one
// that does not is reported once and leaves it. A fetch whose reply never comes (the connection broke while
// it was outstanding) ends when the connection reports an error, an interruption or an invalidation: the
// state is then treated as unavailable, so no main-thread task waits forever on a broken connection.
// States are ordered by when their fetch was sent or their push arrived: a fetch sent before a push whose
// reply comes after it is dropped, so the newer state stays. At most kMaximumPendingFetches fetches wait
// for a reply; beyond that the oldest is given up (logged) without changing the state.
//
// Threading: main-thread confined (the main executor current when the link was made), except updateWith,
// versionWithCompletionHandler, executeHotKeyAction and the connection events, which may arrive on any
// thread and only start main-thread tasks.
// Lifetime: make it with make(); everything it hands itself to (the exported object, the listener, the
// processor, its tasks) holds it weakly, and work that finds it gone does nothing. Destroying it ends the
// listener; outstanding fetches end as unavailable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Common/HotKey/HotKeyRegistration.h"
#include "MenuBarApp/HotKey/HotKeyProcessor.h"
#include "MenuBarApp/RemoteControl/HotKeyProcessorQueue.h"
#include "MenuBarApp/RemoteControl/MainAppProxy.h"
#include "MenuBarApp/RemoteControl/PendingStateFetches.h"
#include "MenuBarApp/RemoteControl/RemoteControlCommands.h"
#include "MenuBarApp/RemoteControl/RemoteControlState.h"
#include "MenuBarApp/RemoteControl/VistrelMenuBarProxy.h"
#include "Platform/foundation/url/UrlComponents.h"
#include "Platform/localsocket/LogThrottle.h"
#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Continuation.h"
#include "Platform/runtime/Executor.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Spawn.h"

class RemoteControlLink : public RemoteControlling,
                          public MainAppProxyDelegate,
                          public HotKeyProcessorDelegate,
                          public std::enable_shared_from_this<RemoteControlLink> {
  public:
    static constexpr std::size_t kMaximumPendingFetches = 4;
    static constexpr std::chrono::seconds kRefusalLogInterval{10};

    // Opens the recorder web application with the given query items, in order (returns at once).
    using RecorderLauncher = RemoteControlCommander::RecorderLauncher;
    // Runs on the main thread after every assignment of the state, given the previous one.
    using StateObserver = std::function<void(const std::optional<RemoteControlState>& previous)>;

    struct Configuration {
        std::string serviceName;                // the agent's bundle identifier
        std::string bundleVersion = "Unknown";  // the agent's answer to the version question
        std::optional<std::string> allowedExecutable = MainAppProxy::configuredMainApplicationExecutable();
        RecorderLauncher launchRecorder;  // empty: openRecorderLink
    };

    // Makes the exported object and the listener (not listening yet) and sets the link as their delegate.
    // Throws platform::PlatformError when the service name cannot be listened on.
    static std::shared_ptr<RemoteControlLink> make(Configuration configuration);
    ~RemoteControlLink() override;

    // The recorder web application's deep link "quolt-hybrid:///recorder" with the query items, opened
    // through the workspace; logs "Failed to construct URL for screenRecorder." when it cannot be made.
    static void openRecorderLink(std::vector<platform::UrlQueryItem> queryItems);

    // --- Main thread ---
    void activate();
    void deactivate();
    const std::optional<RemoteControlState>& remoteControlState() const { return state_; }
    void setRemoteControlState(std::optional<RemoteControlState> state);
    void setStateObserver(StateObserver observer) { stateObserver_ = std::move(observer); }
    MainAppProxy& mainAppProxy() { return *mainAppProxy_; }
    const std::shared_ptr<VistrelMenuBarProxy>& remoteControl() const { return remoteControl_; }

    // The main application's object, or absent (logged: "Vistrel proxy is unavailable." or the error).
    std::optional<RemoteControlledProxy> proxy();
    // Whether a main application is connected or may be connecting: a connection is held, a peer waits to
    // be decided on, or the listener was activated less than kArrivalGrace ago (after the agent starts,
    // a running main application takes a moment to reach it again).
    static constexpr rt::Duration kArrivalGrace = std::chrono::seconds(1);
    bool mainApplicationConnectedOrConnecting() const;
    // Starts one state fetch on the main thread and returns at once (any thread).
    void updateRemoteControlState();
    // The fetch itself, for callers that wait for it.
    rt::Task<void> fetchRemoteControlState();

    // Commands (hot keys and menus), each the route of its action (kRemoteControlRoutes).
    void toggleScreenRecorder() { runCommand(HotKeyAction::toggleScreenRecorder); }
    void recordScreen() { runCommand(HotKeyAction::recordScreen); }
    void recordWindow() { runCommand(HotKeyAction::recordWindow); }
    void recordArea() { runCommand(HotKeyAction::recordArea); }
    void recordCamera() { runCommand(HotKeyAction::recordCamera); }
    void toggleLook() { runCommand(HotKeyAction::toggleLook); }
    void toggleAway() { runCommand(HotKeyAction::toggleAway); }
    void toggleNameTag() { runCommand(HotKeyAction::toggleNameTag); }
    void toggleFilter() { runCommand(HotKeyAction::toggleFilter); }
    void searchVisuals() { runCommand(HotKeyAction::searchVisuals); }
    // The menu command of an action.
    void runCommand(HotKeyAction action) { commander_.run(action); }
    // The operation of a hot-key action.
    void perform(HotKeyAction action) { commander_.perform(action); }

    // Hot-key operations, run strictly one after another in queue order.
    void enqueueHotKeyProcessorOperation(std::function<rt::Task<void>()> operation) {
        hotKeys_->enqueue(std::move(operation));
    }
    // Queues: start the processor with `registrations` when it is stopped, else update it when `changed`.
    void queueHotKeyProcessorUpdate(HotKeyRegistrationList registrations, bool changed) {
        hotKeys_->queueUpdate(std::move(registrations), changed);
    }
    // Queues: stop the processor when it runs.
    void queueHotKeyProcessorSuspend() { hotKeys_->queueSuspend(); }
    const rt::TaskHandle<void>& hotKeyProcessorOperation() const { return hotKeys_->last(); }
    // The processor, made on first use.
    const std::shared_ptr<HotKeyProcessor>& hotKeyProcessor() { return hotKeys_->processor(); }

    // --- Any thread ---
    void updateWith(platform::PlistValue::Bytes data) override;
    void versionWithCompletionHandler(std::function<void(std::string version)> reply) override;
    void executeHotKeyAction(HotKeyAction action) override;
    void connectionWasInterrupted(MainAppProxy& proxy) override;
    void connectionWasInvalidated(MainAppProxy& proxy) override;
    void connectionDidReceiveError(MainAppProxy& proxy, std::exception_ptr error) override;
    void proxyAcceptedConnection(MainAppProxy& proxy) override;
    void proxyRefusedConnectionWithError(MainAppProxy& proxy, std::exception_ptr error) override;

  private:
    explicit RemoteControlLink(Configuration configuration);

    void launchRecorder(std::vector<platform::UrlQueryItem> queryItems);
    // Shows `state` unless a newer one (by the order fetches were sent and pushes arrived) is shown.
    void applyState(std::optional<RemoteControlState> state, std::uint64_t generation);
    static rt::Task<void> fetch(std::weak_ptr<RemoteControlLink> weak);

    const Configuration configuration_;
    rt::Executor& main_;
    std::shared_ptr<VistrelMenuBarProxy> remoteControl_;
    std::shared_ptr<MainAppProxy> mainAppProxy_;
    std::optional<RemoteControlState> state_;
    StateObserver stateObserver_;
    std::shared_ptr<HotKeyProcessorQueue> hotKeys_;  // made by make(), with the link as the delegate
    const RemoteControlCommander commander_;

    PendingStateFetches pendingFetches_{kMaximumPendingFetches};
    std::atomic<std::uint64_t> nextStateGeneration_{1};  // taken when a fetch is sent or a push arrives
    std::uint64_t appliedStateGeneration_ = 0;           // main thread
    std::optional<rt::Instant> activatedAt_;             // main thread, on the runtime's clock
    // Opens the recorder's links in order, off the main thread (a hand-over may wait on its handler).
    rt::SerialExecutor linkOpener_{"RemoteControlLink.links"};
    // Refused peers are logged at most once per kRefusalLogInterval, with the count held back: any program
    // of the user may connect, again and again.
    std::mutex refusalLogMutex_;
    platform::localsocket::BasicLogThrottle<rt::ContinuousClock> refusalLog_{kRefusalLogInterval};
};
