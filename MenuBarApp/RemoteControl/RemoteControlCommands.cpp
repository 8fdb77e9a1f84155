// The remote-control commands of the hot keys and menus, and the hot-key dispatch.
#include "MenuBarApp/RemoteControl/AgentLog.h"
#include "MenuBarApp/RemoteControl/RemoteControlLink.h"
#include "Platform/workspace/Workspace.h"

void RemoteControlLink::perform(HotKeyAction action) {
    switch (action) {
        case HotKeyAction::toggleScreenRecorder: {
            const auto& recorder = state_ ? state_->screenRecorderState : std::nullopt;
            if (recorder && recorder->canToggleRecording()) {
                toggleScreenRecorder();
            } else {
                agentlog::message(
                    "Ignoring start / stop recording hotkey: Recorder is not in a toggleable state.",
                    LogLevel::info);
            }
            return;
        }
        case HotKeyAction::recordScreen:
            return recordScreen();
        case HotKeyAction::recordWindow:
            return recordWindow();
        case HotKeyAction::recordArea:
            return recordArea();
        case HotKeyAction::recordCamera:
            return recordCamera();
        case HotKeyAction::toggleLook:
            return toggleLook();
        case HotKeyAction::toggleAway:
            return toggleAway();
        case HotKeyAction::toggleNameTag:
            return toggleNameTag();
        case HotKeyAction::toggleFilter:
            return toggleFilter();
        case HotKeyAction::searchVisuals:
            return searchVisuals();
    }
}

void RemoteControlLink::toggleScreenRecorder() {
    const auto remote = proxy();
    if (remote && state_ && state_->screenRecorderState) {
        remote->send(RemoteControlCommand::toggleScreenRecorder);
        return;
    }
    launchRecorder({{"record", "true"}});
}

void RemoteControlLink::record(RemoteControlCommand command, const char* ignoringText,
                               const char* routingText, const char* queryItem) {
    const auto remote = proxy();
    const bool recorderKnown = state_ && state_->screenRecorderState;
    if (remote && recorderKnown) {
        const auto recorder = *state_->screenRecorderState;
        if (recorder.canSelectTarget()) {
            remote->send(command);
        } else {
            agentlog::message(std::string(ignoringText) + std::string(recorder.rawValue()) +
                                  " does not allow target selection.",
                              LogLevel::info);
        }
        return;
    }
    agentlog::message(std::string(routingText) + (remote ? "true" : "false") +
                          ", screenRecorderState: " + (recorderKnown ? "true" : "false") + ").",
                      LogLevel::info);
    launchRecorder({{"record", "true"}, {queryItem, "true"}});
}

void RemoteControlLink::recordScreen() {
    record(RemoteControlCommand::recordScreen, "Ignoring record-screen hotkey: Recorder state ",
           "Routing record-screen hotkey through URL fallback (proxy: ", "screen");
}

void RemoteControlLink::recordWindow() {
    record(RemoteControlCommand::recordWindow, "Ignoring record-window hotkey: Recorder state ",
           "Routing record-window hotkey through URL fallback (proxy: ", "window");
}

void RemoteControlLink::recordArea() {
    record(RemoteControlCommand::recordArea, "Ignoring record-area hotkey: Recorder state ",
           "Routing record-area hotkey through URL fallback (proxy: ", "area");
}

void RemoteControlLink::recordCamera() {
    record(RemoteControlCommand::recordCamera, "Ignoring record-camera hotkey: Recorder state ",
           "Routing record-camera hotkey through URL fallback (proxy: ", "cameraonly");
}

void RemoteControlLink::sendCameraCommand(RemoteControlCommand command, const char* skipText) {
    const auto remote = proxy();
    if (remote && state_ && state_->lists(WebApp::WebAppType::camera)) {
        remote->send(command);
        return;
    }
    agentlog::message(skipText, LogLevel::info);
}

void RemoteControlLink::toggleLook() {
    sendCameraCommand(
        RemoteControlCommand::toggleLook,
        "Skipping toggling look because Vistrel is not running or camera web app is not active.");
}

void RemoteControlLink::toggleAway() {
    sendCameraCommand(
        RemoteControlCommand::toggleAway,
        "Skipping toggling away mode because Vistrel is not running or camera web app is not active.");
}

void RemoteControlLink::toggleNameTag() {
    sendCameraCommand(
        RemoteControlCommand::toggleNameTag,
        "Skipping toggling name tag because Vistrel is not running or camera web app is not active.");
}

void RemoteControlLink::toggleFilter() {
    sendCameraCommand(
        RemoteControlCommand::toggleFilter,
        "Skipping toggling filter because Vistrel is not running or camera web app is not active.");
}

void RemoteControlLink::searchVisuals() {
    sendCameraCommand(
        RemoteControlCommand::searchVisuals,
        "Skipping Visuals search because Vistrel is not running or camera web app is not active.");
}

void RemoteControlLink::launchRecorder(std::vector<platform::UrlQueryItem> queryItems) {
    if (configuration_.launchRecorder) {
        configuration_.launchRecorder(std::move(queryItems));
        return;
    }
    // Handing the link over may wait on its handler: it leaves the main thread.
    linkOpener_.post([items = std::move(queryItems)]() mutable { openRecorderLink(std::move(items)); });
}

void RemoteControlLink::openRecorderLink(std::vector<platform::UrlQueryItem> queryItems) {
    auto components = platform::UrlComponents::parse("quolt-hybrid:///recorder");
    if (!components) {
        agentlog::message("Failed to construct URL for screenRecorder.", LogLevel::error);
        return;
    }
    components->setQueryItems(std::move(queryItems));
    const auto url = components->url();
    if (!url) {
        agentlog::message("Failed to reconstruct URL for screenRecorder.", LogLevel::error);
        return;
    }
    platform::workspace::open(*url);
}
