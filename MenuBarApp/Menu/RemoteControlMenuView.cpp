/*
 * Builds the remote-control part of the menu from the model's newest state: the recorder items in
 * every case, then camera and creator sections for the applications the state lists. Recorder and
 * camera items run through the model's runCommand and carry the matching hot key as key
 * equivalent, while creator items send their commands to a proxy. Titles that depend on the state
 * are chosen as English keys first and localised afterwards.
 */
#include "MenuBarApp/Menu/MainMenuContentView.h"
#include "MenuBarApp/Menu/MenuText.h"

using menubar::Menu;
using menubar::MenuItem;

namespace {

void append(Menu& menu, Menu part) {
    for (auto& item : part) menu.push_back(std::move(item));
}

// `title` must be a complete English key, since the lookup happens here; the same `action` both
// finds the shortcut and is what the item runs.
MenuItem commandItem(MenuModel& model, std::string title, HotKeyAction action, bool enabled) {
    MenuItem item = MenuItem::button(
        MenuText::localized(title), [&model, action] { model.runCommand(action); }, enabled);
    item.keyEquivalent = RemoteControlMenuView::keyEquivalent(model.hotKeyRegistrations(), action);
    return item;
}

// "Disable X" / "Enable X" by the state's flag, "Toggle X" without a state.
std::string toggleTitle(const std::optional<RemoteControlState>& state, bool RemoteControlState::*flag,
                        const std::string& name) {
    if (!state) return "Toggle " + name;
    // The whole phrase becomes one lookup key: with lookEnabled true, "Look" gives "Disable Look",
    // which is looked up as a single string.
    return ((*state).*flag ? "Disable " : "Enable ") + name;
}

void sendWhenConnected(MenuModel& model, RemoteControlCommand command) {
    // Asks for the proxy when the item is chosen, not when it is drawn, so a connection that
    // changed in between counts; without one, nothing is sent.
    if (const auto proxy = model.proxy()) proxy->send(command);
}

}  // namespace

std::optional<swiftui::KeyboardShortcut> RemoteControlMenuView::keyEquivalent(
    const HotKeyRegistrationList& registrations, HotKeyAction action) {
    for (const auto& registration : registrations) {
        if (registration.actionIdentifier != action) continue;
        // The first match decides: if it has no hot key the search ends here, even when a later
        // registration for the same action has one.
        if (!registration.hotKey) return std::nullopt;
        return registration.hotKey->shortcut();
    }
    return std::nullopt;
}

Menu RemoteControlMenuView::body(MenuModel& model) {
    Menu menu;
    menu.push_back(MenuItem::heading(MenuText::localized("Recorder")));
    append(menu, RemoteControlScreenRecorderMenuView::body(model));
    const auto& state = model.remoteControlState();
    // Without a state there is no list of applications to go by, so the menu ends after the
    // recorder items.
    if (!state) return menu;
    menu.push_back(MenuItem::separator());
    if (state->lists(WebApp::WebAppType::camera)) {
        menu.push_back(MenuItem::heading(MenuText::localized("Camera")));
        append(menu, RemoteControlCameraMenuView::body(model));
    }
    if (state->lists(WebApp::WebAppType::creator)) {
        menu.push_back(MenuItem::heading(MenuText::localized("Creator")));
        append(menu, RemoteControlCreatorMenuView::body(model));
    }
    return menu;
}

Menu RemoteControlScreenRecorderMenuView::body(MenuModel& model) {
    const auto& state = model.remoteControlState();
    const auto recorder = state ? state->screenRecorderState : std::nullopt;
    const bool isRecording = recorder && recorder->isRecording();
    const bool canToggle = recorder && recorder->canToggleRecording();
    // Takes the opposite default to canToggle when there is no recorder state: "Start Recording"
    // is then drawn disabled, while the four record items stay enabled.
    const bool canSelect = !recorder || recorder->canSelectTarget();
    return {
        commandItem(model, isRecording ? "Stop Recording" : "Start Recording",
                    HotKeyAction::toggleScreenRecorder, canToggle),
        commandItem(model, "Record Screen", HotKeyAction::recordScreen, canSelect),
        commandItem(model, "Record Window", HotKeyAction::recordWindow, canSelect),
        commandItem(model, "Record Area", HotKeyAction::recordArea, canSelect),
        commandItem(model, "Record Camera", HotKeyAction::recordCamera, canSelect),
    };
}

Menu RemoteControlCameraMenuView::body(MenuModel& model) {
    const auto& state = model.remoteControlState();
    return {
        commandItem(model, toggleTitle(state, &RemoteControlState::lookEnabled, "Look"),
                    HotKeyAction::toggleLook, true),
        commandItem(model, toggleTitle(state, &RemoteControlState::awayEnabled, "Away"),
                    HotKeyAction::toggleAway, true),
        commandItem(model, toggleTitle(state, &RemoteControlState::nameTagEnabled, "Name Tag"),
                    HotKeyAction::toggleNameTag, true),
        commandItem(model, toggleTitle(state, &RemoteControlState::filterEnabled, "Filter"),
                    HotKeyAction::toggleFilter, true),
        commandItem(model, "Search Visuals", HotKeyAction::searchVisuals, true),
    };
}

Menu RemoteControlCreatorMenuView::body(MenuModel& model) {
    const auto proxy = model.proxy();
    const auto& state = model.remoteControlState();
    if (!proxy || !state) return {MenuItem::text(MenuText::localized("Vistrel Creator is unavailable"))};
    // The slide and camera actions below each keep a copy of this proxy, so they go on using the
    // one found at this drawing.
    const RemoteControlledProxy target = *proxy;
    Menu menu;
    if (state->slideStatus && !state->slideStatus->empty())
        menu.push_back(MenuItem::text(*state->slideStatus));
    const auto send = [&target](RemoteControlCommand command) {
        // Captures `target` by value although the outer lambda holds it by reference, because the
        // action runs after this function's locals are gone.
        return [target, command] { target.send(command); };
    };
    menu.push_back(MenuItem::button(MenuText::localized("Previous Slide"),
                                    send(RemoteControlCommand::previousSlide), state->hasPreviousSlide));
    menu.push_back(MenuItem::button(MenuText::localized("Next Slide"), send(RemoteControlCommand::nextSlide),
                                    state->hasNextSlide));
    menu.push_back(MenuItem::button(MenuText::localized(state->slideVisible ? "Hide Slides" : "Show Slides"),
                                    send(RemoteControlCommand::toggleSlideVisible)));
    menu.push_back(
        MenuItem::button(MenuText::localized(state->cameraEnabled ? "Disable Camera" : "Enable Camera"),
                         send(RemoteControlCommand::toggleCameraEnabled)));
    menu.push_back(MenuItem::toggle(
        MenuText::localized("Presenter Fullscreen"), state->presenterFullscreen,
        [&model] { sendWhenConnected(model, RemoteControlCommand::togglePresenterFullscreen); }));
    menu.push_back(MenuItem::toggle(MenuText::localized("Big Hands"), state->gesturesEnabled, [&model] {
        sendWhenConnected(model, RemoteControlCommand::toggleGesturesEnabled);
    }));
    return menu;
}
