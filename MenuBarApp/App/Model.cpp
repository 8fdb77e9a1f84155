/*
 * Holds the agent's state, keeps it in step with the stored settings and the remote-control link,
 * and decides when a new viewer of the virtual camera should launch the main application.
 * Construction reads the settings and makes the link; create then spawns the start-up task and
 * installs the observers. Later changes come in through cross-process notifications, the link's
 * state and the stream-clients monitor. The setters announce before they change a field, so
 * observers still see the old value during the call. Deferred work refers to the model weakly and
 * does nothing once it is gone.
 */
#include "MenuBarApp/App/Model.h"

#include <filesystem>

#include "Common/HotKey/HotKeyStore.h"
#include "MenuBarApp/Launch/VoveveURLBuilder.h"
#include "MenuBarApp/Logger/LogFileLocation.h"
#include "MenuBarApp/RemoteControl/AgentLog.h"
#include "Platform/foundation/EscapedText.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/log/UnifiedLog.h"
#include "Platform/foundation/notifications/DarwinNotifyCenter.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/Spawn.h"

using Model = VistrelMenuBarAppModel;

// Start-up is split in two because weak_from_this() is empty until a shared_ptr owns the object.
// Whatever hands out weak references to the model therefore runs here and not in the constructor.
std::shared_ptr<Model> Model::create(Environment environment) {
    std::shared_ptr<Model> model(new Model(std::move(environment)));
    if (model->serviceName_.empty()) return model;  // the fatal stop did not end the program (tests)
    // 9: the start-up task, holding the model weakly.
    rt::spawn(rt::mainExecutor(), startUp(model), "VistrelMenuBarApp.Model.startUp");
    // 10: the four observers.
    model->installCrossProcessHotKeyObservers();
    return model;
}

Model::VistrelMenuBarAppModel(Environment environment) : environment_(std::move(environment)) {
    // 1 and 2: the settings are read through their accessors; first values without change handlers.
    hotKeyRegistrations_ = HotKeyStore::getRegistrations();
    isActive_ = false;
    showsMenuBarIcon_ = HotKeyStore::showsMenuBarIcon();
    // 3, before the first use of the logger, whose file lies in that folder.
    setUpLogFileLocation();
    // 4
    HotKeyStore::migrateAutoLaunchSettingsIfNeeded();
    // 5
    const auto identifier = environment_.bundleIdentifier ? environment_.bundleIdentifier() : std::nullopt;
    if (!identifier || identifier->empty()) {
        agentlog::message("Failed to determine bundle identifier, terminating...", LogLevel::error);
        if (environment_.fatalError) environment_.fatalError("Failed to determine bundle identifier.");
        // serviceName_ is still empty here, which is how create knows to skip the start-up task
        // and the observers.
        return;
    }
    serviceName_ = *identifier;
    // 6 and 7: the exported object and the listener on the service named by the identifier.
    if (environment_.remoteControl.makeLink) environment_.remoteControl.makeLink(serviceName_);
    // 8
    logSummary();
}

// A Cancellable from onObjectWillChange can outlive the model and holds a bare pointer to it.
// Lowering the shared flag makes a late cancel return before it touches observers_.
Model::~VistrelMenuBarAppModel() {
    *alive_ = false;
    notificationObservers_.clear();
}

// Auto launch is on by default: a missing value or one that is not a boolean counts as enabled.
bool Model::autoLaunchVistrel() const {
    const auto value =
        HotKeyStore::sharedUserDefaults().object(std::string(HotKeyStore::autoLaunchVistrelKey));
    if (!value) return true;
    if (const auto* flag = value->asBool()) return *flag;
    return true;
}

// Unset text and text that names no known mode both fall back to the last used mode.
LaunchMode Model::autoLaunchMode() const {
    const auto text = HotKeyStore::sharedUserDefaults().string(std::string(HotKeyStore::autoLaunchModeKey));
    if (!text) return LaunchMode::lastUsed();
    return LaunchMode::fromRawValue(*text).value_or(LaunchMode::lastUsed());
}

platform::Cancellable Model::onObjectWillChange(std::function<void()> observer) {
    // Ids only go up and are not handed out again, so cancelling twice cannot remove somebody
    // else's observer.
    const auto id = ++nextObserver_;
    observers_.emplace_back(id, std::move(observer));
    std::weak_ptr<bool> alive = alive_;
    return platform::Cancellable([this, alive, id] {
        if (alive.expired() || !*alive.lock()) return;
        std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
    });
}

void Model::announce() {
    // The loop runs over a copy, so an observer may subscribe or cancel during the call without
    // invalidating the iteration. One cancelled midway is still called in this round.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers) observer();
}

void Model::setHotKeyRegistrations(HotKeyRegistrationList list) {
    announce();
    const auto previous = std::exchange(hotKeyRegistrations_, std::move(list));
    // The store is written only when the lists differ in function, but the link is told either
    // way. After a resume with an unchanged list, for example, changed is false, nothing is
    // stored, and the link still receives the list.
    const bool changed = !HotKeyRegistrations::isFunctionallyEqual(previous, hotKeyRegistrations_);
    if (changed) HotKeyStore::setRegistrations(hotKeyRegistrations_);
    if (environment_.remoteControl.queueHotKeyUpdate) {
        environment_.remoteControl.queueHotKeyUpdate(hotKeyRegistrations_, changed);
    }
}

void Model::setIsActive(bool value) {
    announce();
    isActive_ = value;
    if (environment_.remoteControl.setListenerActive) environment_.remoteControl.setListenerActive(value);
}

void Model::setShowsMenuBarIcon(bool value) {
    if (value == showsMenuBarIcon_) return;
    announce();
    showsMenuBarIcon_ = value;
    agentlog::message(std::string("Menu bar icon is ") + (value ? "shown" : "hidden") + ".", LogLevel::info);
    // When the change came from the store through a notification, the store already holds this
    // value and is not written again.
    if (HotKeyStore::showsMenuBarIcon() != value) HotKeyStore::setShowsMenuBarIcon(value);
}

void Model::setRemoteControlState(std::optional<RemoteControlState> state) {
    announce();
    remoteControlState_ = std::move(state);
    // Start-up may have found no monitor to create, so a state that reports the camera as
    // available gives it another try.
    if (remoteControlState_ && remoteControlState_->virtualCameraIsAvailable && !streamClientsMonitor_) {
        agentlog::message("Virtual camera is available, starting stream clients monitor.", LogLevel::info);
        configureStreamClientsMonitor();
    }
    // This must follow the assignment, because autoLaunch reads remoteControlState_ to see which
    // web apps are running. An absent state leaves the wait to its timer.
    if (remoteControlState_) finishWaitingAutoLaunch();
}

void Model::setUpLogFileLocation() {
    // The folder holds the user's logs: it and the folders made on the way are the user's alone (0700),
    // and one an earlier version left open to others is closed.
    const auto folder = LogFileLocation::applicationSupportDirectory();
    std::string error;
    if (const auto path = folder ? folder->fileSystemPath() : std::nullopt) {
        try {
            platform::createPrivateDirectories(*path);
            return;
        } catch (const platform::PlatformError& failure) {
            error = failure.description();
        }
    } else {
        // Two cases end here: no folder at all gives "no such file or directory", and a folder
        // without a file system path gives "invalid argument".
        error =
            std::make_error_code(folder ? std::errc::invalid_argument : std::errc::no_such_file_or_directory)
                .message();
    }
    // The failure goes to the system's log because the agent's own log file lies in the folder
    // that could not be made.
    platform::UnifiedLog("vistrel.app", "menu-bar-app")
        .log(platform::OSLogType::error,
             "Failed to create application support directory. If this is the first run, the logger will not "
             "work. "
             "Error: " +
                 platform::escapeControlCharacters(error));
}

void Model::logSummary() {
    agentlog::message(std::string("Auto launch is ") + (autoLaunchVistrel() ? "enabled." : "disabled."),
                      LogLevel::info);
    agentlog::message("Auto launch mode is " + autoLaunchMode().rawValue() + ".", LogLevel::info);
}

// The weak reference is passed by value, so it lives in the coroutine's frame across suspensions.
// Each step locks it anew, and the task ends quietly if the model has gone in between.
rt::Task<void> Model::startUp(std::weak_ptr<Model> weak) {
    if (const auto self = weak.lock()) {
        co_await self->startMonitoring();
    } else {
        co_return;
    }
    {
        const auto self = weak.lock();
        if (!self) co_return;
        const UserNotifier notifier = self->userNotifier_;
        co_await notifier.requestPermission();
    }
    const auto self = weak.lock();
    if (!self) co_return;
    // Going through the setter stores the list if merging in the defaults altered it, and hands it
    // to the link in any case.
    self->setHotKeyRegistrations(HotKeyRegistrations::updateOnMissingActionIdentifier(
        self->hotKeyRegistrations_, HotKeyRegistrations::defaultList()));
    self->startUpFinished_ = true;
}

rt::Task<void> Model::startMonitoring() {
    // The observer is connected before the listener is activated, so a state that arrives right
    // after activation is not missed.
    if (environment_.remoteControl.connectDelegates) environment_.remoteControl.connectDelegates();
    setIsActive(true);
    if (!remoteControlState_ && environment_.remoteControl.updateRemoteControlState) {
        environment_.remoteControl.updateRemoteControlState();
    }
    // setRemoteControlState can create the monitor too; the check keeps a second one from
    // replacing it.
    if (!streamClientsMonitor_) configureStreamClientsMonitor();
    agentlog::message("Started monitoring.", LogLevel::info);
    co_return;
}

void Model::configureStreamClientsMonitor() {
    if (!environment_.makeStreamClientsMonitor) return;
    std::weak_ptr<Model> weak = weak_from_this();
    auto monitor = environment_.makeStreamClientsMonitor(
        [weak](const StreamClientsMonitor::Change& change, StreamClientsMonitor& monitor) {
            if (const auto self = weak.lock()) self->handleStreamClientsChange(change, monitor);
        });
    // An empty result leaves the field empty, which lets a later state with an available camera
    // try again. Observers are told only when a monitor really is stored.
    if (!monitor) return;
    announce();
    streamClientsMonitor_ = std::move(monitor);
}

// The URL is built and opened in a job on the main executor, which owns its copies of the mode and
// the items. If no URL can be built, nothing is launched.
void Model::launchVistrel(const LaunchMode& mode, std::vector<platform::UrlQueryItem> queryItems) {
    std::weak_ptr<Model> weak = weak_from_this();
    rt::mainExecutor().post([weak, mode, items = std::move(queryItems)] {
        const auto self = weak.lock();
        if (!self) return;
        if (const auto url = VoveveURLBuilder::launchURL(mode, items)) self->openURL(*url);
    });
}

void Model::openURL(const platform::Url& url) {
    if (environment_.openURL) environment_.openURL(url);
}

std::optional<RemoteControlledProxy> Model::proxy() {
    return environment_.remoteControl.proxy ? environment_.remoteControl.proxy() : std::nullopt;
}

void Model::runCommand(HotKeyAction action) {
    if (environment_.remoteControl.runCommand) environment_.remoteControl.runCommand(action);
}

// Without a state nothing is known to be running, so the answer is false. A mode that names no web
// app counts as running when either the camera or the creator is listed.
bool Model::isTargetedWebAppAlreadyRunning(const LaunchMode& mode,
                                           const std::optional<RemoteControlState>& state) {
    if (!state) return false;
    if (!mode.webAppType()) {
        return state->lists(WebApp::WebAppType::camera) || state->lists(WebApp::WebAppType::creator);
    }
    return state->lists(*mode.webAppType());
}

void Model::handleStreamClientsChange(const StreamClientsMonitor::Change& change,
                                      StreamClientsMonitor& monitor) {
    const bool hasClients = !monitor.streamClients().empty();
    announce();
    // The flag is updated for removals as well, because finishWaitingAutoLaunch uses it to tell
    // whether a viewer is still there.
    virtualCameraHasClients_ = hasClients;
    if (change.kind == StreamClientsMonitor::Change::Kind::removedClients) return;
    const auto& connectedOrConnecting = environment_.remoteControl.mainApplicationConnectedOrConnecting;
    // The main application is there or on its way but has not reported its web apps yet. Launching
    // now could open one that is already running, so the decision waits for the state or for the
    // timer, whichever comes first.
    if (!remoteControlState_ && autoLaunchVistrel() && connectedOrConnecting && connectedOrConnecting()) {
        if (autoLaunchWaits_) return;  // the waiting one decides for this viewer too
        agentlog::message("Waiting for the main application's state before auto-launching.", LogLevel::info);
        autoLaunchWaits_ = true;
        std::weak_ptr<Model> weak = weak_from_this();
        autoLaunchTimer_ = rt::currentClock().scheduleAfter(kAutoLaunchWait, rt::mainExecutor(), [weak] {
            if (const auto self = weak.lock()) self->finishWaitingAutoLaunch();
        });
        return;
    }
    autoLaunch();
}

// Called by both the arriving state and the timer; the first call clears the flag and the second
// returns at once. If the viewer left during the wait, virtualCameraHasClients_ is false and
// nothing is launched.
void Model::finishWaitingAutoLaunch() {
    if (!autoLaunchWaits_) return;
    autoLaunchWaits_ = false;
    autoLaunchTimer_.cancel();
    if (virtualCameraHasClients_) autoLaunch();
}

// The settings are read afresh, since they may have changed during a wait. With the camera as the
// mode and a state that lists the camera, the viewer is ignored; if the state does not list it,
// the launch goes out with autolaunch=true.
void Model::autoLaunch() {
    if (!autoLaunchVistrel()) {
        agentlog::message("Ignoring discovery of new stream client because auto launch is disabled.",
                          LogLevel::info);
        return;
    }
    const auto mode = autoLaunchMode();
    if (isTargetedWebAppAlreadyRunning(mode, remoteControlState_)) {
        agentlog::message(
            "Ignoring discovery of new stream client because targeted web app is already running.",
            LogLevel::info);
        return;
    }
    agentlog::message("Discovered new stream client.", LogLevel::info);
    launchVistrel(mode, {{"autolaunch", "true"}});
}

// Reads the store and not the field, because the notifications that lead here report changes made
// outside this model.
HotKeyRegistrationList Model::storedRegistrationsCompleted() const {
    return HotKeyRegistrations::updateOnMissingActionIdentifier(HotKeyStore::getRegistrations(),
                                                                HotKeyRegistrations::defaultList());
}

void Model::handleCrossProcessHotKeyNotification(const std::string& name) {
    if (name == HotKeyStore::changedNotificationName) {
        setHotKeyRegistrations(storedRegistrationsCompleted());
    } else if (name == HotKeyStore::suspendListeningNotificationName) {
        // Suspending only tells the link; the held list stays as it is, and the resume branch
        // below sends the stored one again.
        if (environment_.remoteControl.queueHotKeySuspend) environment_.remoteControl.queueHotKeySuspend();
    } else if (name == HotKeyStore::resumeListeningNotificationName) {
        setHotKeyRegistrations(storedRegistrationsCompleted());
    } else if (name == HotKeyStore::menuBarIconVisibilityChangedNotificationName) {
        setShowsMenuBarIcon(HotKeyStore::showsMenuBarIcon());
    }
}

void Model::installCrossProcessHotKeyObservers() {
    std::weak_ptr<Model> weak = weak_from_this();
    for (const auto name :
         {HotKeyStore::changedNotificationName, HotKeyStore::suspendListeningNotificationName,
          HotKeyStore::resumeListeningNotificationName,
          HotKeyStore::menuBarIconVisibilityChangedNotificationName}) {
        // Each name has its own try, so one failed registration is logged and the other
        // notifications are still observed. The returned registrations are kept in the set until
        // the destructor clears it.
        try {
            notificationObservers_.insert(platform::DarwinNotifyCenter::shared().addObserver(
                std::string(name), rt::mainExecutor(), [weak](const std::string& received) {
                    if (const auto self = weak.lock()) self->handleCrossProcessHotKeyNotification(received);
                }));
        } catch (const std::exception& error) {
            agentlog::error(error, "Failed to observe " + std::string(name), LogLevel::error);
        }
    }
}
