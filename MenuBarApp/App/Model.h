// VistrelMenuBarAppModel (VistrelMenuBarApp::Model): the agent's one observable model. It binds the stored
// settings, keeps the hot-key registrations, the newest remote-control state, the stream-clients monitor
// and the menu-bar item's visibility, announces every change (objectWillChange, before the new value is
// stored) so the menu redraws, launches the main application through its deep links, auto-launches it
// when a viewer appears, and observes the four cross-process hot-key notifications. An auto-launch without
// a known state while a main application is connected or connecting (after the agent restarted, say)
// waits for that application's state, at most kAutoLaunchWait, and then decides on what is known: a
// running main application is never launched a second time for want of its state.
// What talks to the main application (the XPC listener, state fetch, commands, the hot-key operation queue
// and processor) is reached through RemoteControlSide, which the application wires to the remote-control
// link and tests replace.
// Threading: main thread only; notification and monitor callbacks arrive on the main executor.
// Lifetime: shared, made by create() and owned by the application for the process's life. The start-up
// task, the monitor's handler and the notification handlers hold it weakly; the notification observers are
// removed when it is destroyed, so no handler runs afterwards.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/HotKey/HotKeyRegistration.h"
#include "MenuBarApp/Launch/LaunchMode.h"
#include "MenuBarApp/Menu/MenuModel.h"
#include "MenuBarApp/StreamClients/StreamClientsMonitor.h"
#include "MenuBarApp/StreamClients/UserNotifier.h"
#include "Platform/foundation/publisher/Cancellable.h"
#include "Platform/foundation/url/Url.h"
#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Task.h"

class VistrelMenuBarAppModel : public MenuModel, public std::enable_shared_from_this<VistrelMenuBarAppModel> {
  public:
    using LaunchMode = ::LaunchMode;

    // The remote-control side of the model, wired by the application.
    struct RemoteControlSide {
        // Makes the XPC objects for the service `serviceName` (creation step), activates (true) or
        // deactivates the listener.
        std::function<void(const std::string& serviceName)> makeLink;
        std::function<void(bool active)> setListenerActive;
        // Connects the model as the delegate of the XPC objects (first step of monitoring).
        std::function<void()> connectDelegates;
        // Starts a state fetch from the main application.
        std::function<void()> updateRemoteControlState;
        // Queues a hot-key operation updating the processor with the list (changed: not functionally equal).
        std::function<void(HotKeyRegistrationList list, bool changed)> queueHotKeyUpdate;
        // Queues a hot-key operation stopping the processor when it runs.
        std::function<void()> queueHotKeySuspend;
        // The main application's proxy when connected.
        std::function<std::optional<RemoteControlledProxy>()> proxy;
        // The commands of the recorder and camera items.
        std::function<void(HotKeyAction action)> runCommand;
        // Whether a main application is connected or connecting (absent: never).
        std::function<bool()> mainApplicationConnectedOrConnecting;
    };

    // How long an auto-launch waits for the state of a main application that is connected or connecting.
    static constexpr rt::Duration kAutoLaunchWait = std::chrono::seconds(2);

    struct Environment {
        RemoteControlSide remoteControl;
        // Opens a link through the workspace; returns at once (the hand-over runs off the main thread).
        std::function<void(const platform::Url&)> openURL;
        // The main bundle's identifier.
        std::function<std::optional<std::string>()> bundleIdentifier;
        // Makes the stream-clients monitor (StreamClientsMonitor::make in the program).
        std::function<std::shared_ptr<StreamClientsMonitor>(StreamClientsMonitor::Handler)>
            makeStreamClientsMonitor;
        // Ends the program with a message.
        std::function<void(const std::string& message)> fatalError;
    };

    // Creates the model in its start-up order and starts its start-up task on the main executor.
    static std::shared_ptr<VistrelMenuBarAppModel> create(Environment environment);
    ~VistrelMenuBarAppModel() override;

    // Stored settings, read from the application group at each access.
    bool autoLaunchVistrel() const;
    LaunchMode autoLaunchMode() const;

    // The change announcer: called before every announced change is stored.
    platform::Cancellable onObjectWillChange(std::function<void()> observer);

    const HotKeyRegistrationList& hotKeyRegistrations() const override { return hotKeyRegistrations_; }
    void setHotKeyRegistrations(HotKeyRegistrationList list);
    bool isActive() const { return isActive_; }
    void setIsActive(bool value);
    bool showsMenuBarIcon() const { return showsMenuBarIcon_; }
    void setShowsMenuBarIcon(bool value);
    const std::optional<RemoteControlState>& remoteControlState() const override {
        return remoteControlState_;
    }
    void setRemoteControlState(std::optional<RemoteControlState> state);
    bool virtualCameraHasClients() const { return virtualCameraHasClients_; }
    const std::shared_ptr<StreamClientsMonitor>& streamClientsMonitor() const {
        return streamClientsMonitor_;
    }
    const std::string& serviceName() const { return serviceName_; }

    // Opens the deep link of `mode` with `queryItems` in a task on the main executor.
    void launchVistrel(const LaunchMode& mode, std::vector<platform::UrlQueryItem> queryItems) override;
    void openURL(const platform::Url& url) override;
    std::optional<RemoteControlledProxy> proxy() override;
    void runCommand(HotKeyAction action) override;

    // The monitor's handler (main thread).
    void handleStreamClientsChange(const StreamClientsMonitor::Change& change, StreamClientsMonitor& monitor);
    // Whether the web application `mode` targets is listed as running by the last known state.
    static bool isTargetedWebAppAlreadyRunning(const LaunchMode& mode,
                                               const std::optional<RemoteControlState>& state);

    // Acts on one cross-process notification name.
    void handleCrossProcessHotKeyNotification(const std::string& name);

    // Resolves when the start-up task has ended (tests).
    bool startUpFinished() const { return startUpFinished_; }

  private:
    explicit VistrelMenuBarAppModel(Environment environment);
    void announce();
    static void setUpLogFileLocation();
    void logSummary();
    rt::Task<void> startMonitoring();
    static rt::Task<void> startUp(std::weak_ptr<VistrelMenuBarAppModel> weak);
    void configureStreamClientsMonitor();
    // The auto-launch rule for a viewer that appeared, on the state known now.
    void autoLaunch();
    // Runs the auto-launch that waits for a state, if one does.
    void finishWaitingAutoLaunch();
    void installCrossProcessHotKeyObservers();
    HotKeyRegistrationList storedRegistrationsCompleted() const;

    Environment environment_;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> observers_;
    std::uint64_t nextObserver_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    HotKeyRegistrationList hotKeyRegistrations_;
    bool isActive_ = false;
    bool showsMenuBarIcon_ = true;
    std::shared_ptr<StreamClientsMonitor> streamClientsMonitor_;
    std::optional<RemoteControlState> remoteControlState_;
    bool virtualCameraHasClients_ = false;
    bool autoLaunchWaits_ = false;     // for the state of a main application connected or connecting
    rt::TimerHandle autoLaunchTimer_;  // ends that wait
    UserNotifier userNotifier_;
    std::string serviceName_;
    bool startUpFinished_ = false;
    platform::CancellableSet notificationObservers_;
};
