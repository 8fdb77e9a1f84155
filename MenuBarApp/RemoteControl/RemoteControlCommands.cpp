/*
 * Carries out a hot-key or menu action by sending a command, opening the recorder link or logging
 * why nothing happens. perform puts a check in front of the recorder toggle and then joins run,
 * which looks up the action's route and hands it to the handler for its rule. The handlers read
 * the connection and the state anew on each call, so nothing is remembered between commands.
 */
#include "MenuBarApp/RemoteControl/RemoteControlCommands.h"

#include <string>

#include "MenuBarApp/RemoteControl/AgentLog.h"

void RemoteControlCommander::run(HotKeyAction action) const {
    const RemoteControlRoute& route = RemoteControlRoutes::of(action);
    switch (route.rule) {
        case RemoteControlRule::toggleRecorder:
            return toggleRecorder(route.command);
        case RemoteControlRule::recordTarget:
            return recordTarget(route);
        case RemoteControlRule::cameraCommand:
            return cameraCommand(route);
    }
}

void RemoteControlCommander::perform(HotKeyAction action) const {
    // Stricter than the menu path: with no recorder state known, the hot key stops here, while run
    // would open the recorder link. A toggleable state without a connection passes and ends in
    // that link.
    if (RemoteControlRoutes::of(action).rule == RemoteControlRule::toggleRecorder) {
        // toggleScreenRecorderIfToggleable: looks at the state only, not at the connection.
        const auto& state = state_();
        const auto& recorder = state ? state->screenRecorderState : std::nullopt;
        if (!recorder || !recorder->canToggleRecording()) {
            agentlog::message(
                "Ignoring start / stop recording hotkey: Recorder is not in a toggleable state.",
                LogLevel::info);
            return;
        }
    }
    run(action);
}

void RemoteControlCommander::toggleRecorder(RemoteControlCommand command) const {
    const auto remote = proxy_();
    const auto& state = state_();
    // Only the presence of a recorder state counts here, not whether it can toggle; perform has
    // checked that for hot keys.
    if (remote && state && state->screenRecorderState) {
        remote->send(command);
        return;
    }
    launchRecorder_({{"record", "true"}});
}

void RemoteControlCommander::recordTarget(const RemoteControlRoute& route) const {
    const auto remote = proxy_();
    const auto& state = state_();
    const bool recorderKnown = state && state->screenRecorderState;
    const std::string subject(route.subject);
    if (remote && recorderKnown) {
        const auto recorder = *state->screenRecorderState;
        if (recorder.canSelectTarget()) {
            remote->send(route.command);
        } else {
            agentlog::message("Ignoring " + subject + " hotkey: Recorder state " +
                                  std::string(recorder.rawValue()) + " does not allow target selection.",
                              LogLevel::info);
        }
        return;
    }
    // Reached when the connection, the recorder state or both are missing; the two flags in the
    // text tell which. For recordScreen the link then carries record=true followed by screen=true.
    agentlog::message("Routing " + subject +
                          " hotkey through URL fallback (proxy: " + (remote ? "true" : "false") +
                          ", screenRecorderState: " + (recorderKnown ? "true" : "false") + ").",
                      LogLevel::info);
    launchRecorder_({{"record", "true"}, {std::string(route.queryItem), "true"}});
}

void RemoteControlCommander::cameraCommand(const RemoteControlRoute& route) const {
    const auto remote = proxy_();
    const auto& state = state_();
    // Without a connection or a listed camera application the command is dropped, as this rule has
    // no link to fall back on.
    if (remote && state && state->lists(WebApp::WebAppType::camera)) {
        remote->send(route.command);
        return;
    }
    agentlog::message("Skipping " + std::string(route.subject) +
                          " because Vistrel is not running or camera web app is not active.",
                      LogLevel::info);
}
