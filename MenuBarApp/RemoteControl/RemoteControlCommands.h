// The commands of the hot keys and the menus: the one table of which command each hot-key action sends to the
// main application, under which rule, with which log texts and which recorder-link fallback; and
// RemoteControlCommander, which carries a command out. The hot keys and the menus take the same road, so a
// menu command behaves exactly like its hot key, log texts included; only the recorder toggle's hot key is
// first checked against the recorder state (toggleScreenRecorderIfToggleable).
// Threading: the table is constant; a commander is used on the main thread.
// Lifetime: a commander holds the three sources it is made with and is owned by what those read from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "Common/HotKey/HotKeyAction.h"
#include "MenuBarApp/RemoteControl/RemoteControlProtocols.h"
#include "MenuBarApp/RemoteControl/RemoteControlState.h"
#include "Platform/foundation/url/UrlComponents.h"

// How a command decides between sending, skipping and the recorder-link fallback.
enum class RemoteControlRule : std::uint8_t {
    // Sent when connected and a recorder state (any) is known; otherwise the recorder link with "record".
    toggleRecorder,
    // Sent when connected, a recorder state is known and it allows target selection; connected with a
    // recorder that does not allow it: logged ("Ignoring <subject> hotkey: ..."); otherwise logged
    // ("Routing <subject> hotkey ...") and the recorder link with "record" and the route's query item.
    recordTarget,
    // Sent when connected and the state lists the camera web application; otherwise the skip text
    // ("Skipping <subject> because ...") is logged.
    cameraCommand,
};

struct RemoteControlRoute {
    HotKeyAction::Case action;
    RemoteControlCommand command;
    RemoteControlRule rule;
    std::string_view subject = {};    // the words of the log texts ("record-screen", "toggling look")
    std::string_view queryItem = {};  // recordTarget: the recorder link's item ("screen")
};

// One row per hot-key action, in tag order (checked below).
inline constexpr std::array<RemoteControlRoute, HotKeyAction::kCount> kRemoteControlRoutes{{
    {HotKeyAction::toggleScreenRecorder, RemoteControlCommand::toggleScreenRecorder,
     RemoteControlRule::toggleRecorder},
    {HotKeyAction::recordScreen, RemoteControlCommand::recordScreen, RemoteControlRule::recordTarget,
     "record-screen", "screen"},
    {HotKeyAction::recordWindow, RemoteControlCommand::recordWindow, RemoteControlRule::recordTarget,
     "record-window", "window"},
    {HotKeyAction::recordArea, RemoteControlCommand::recordArea, RemoteControlRule::recordTarget,
     "record-area", "area"},
    {HotKeyAction::recordCamera, RemoteControlCommand::recordCamera, RemoteControlRule::recordTarget,
     "record-camera", "cameraonly"},
    {HotKeyAction::toggleLook, RemoteControlCommand::toggleLook, RemoteControlRule::cameraCommand,
     "toggling look"},
    {HotKeyAction::toggleAway, RemoteControlCommand::toggleAway, RemoteControlRule::cameraCommand,
     "toggling away mode"},
    {HotKeyAction::toggleNameTag, RemoteControlCommand::toggleNameTag, RemoteControlRule::cameraCommand,
     "toggling name tag"},
    {HotKeyAction::toggleFilter, RemoteControlCommand::toggleFilter, RemoteControlRule::cameraCommand,
     "toggling filter"},
    {HotKeyAction::searchVisuals, RemoteControlCommand::searchVisuals, RemoteControlRule::cameraCommand,
     "Visuals search"},
}};

namespace RemoteControlRoutes {

// Every action has its row, at its tag (a missing row leaves a default one, which fails here), and every row
// has the words its rule's log texts need.
constexpr bool complete() {
    for (std::size_t tag = 0; tag < kRemoteControlRoutes.size(); ++tag) {
        const RemoteControlRoute& route = kRemoteControlRoutes[tag];
        if (static_cast<std::size_t>(route.action) != tag) return false;
        if (route.rule != RemoteControlRule::toggleRecorder && route.subject.empty()) return false;
        if ((route.rule == RemoteControlRule::recordTarget) == route.queryItem.empty()) return false;
    }
    return true;
}
static_assert(complete(), "every hot-key action needs its row, in tag order, in kRemoteControlRoutes");

constexpr const RemoteControlRoute& of(HotKeyAction action) {
    return kRemoteControlRoutes[action.tag()];
}

}  // namespace RemoteControlRoutes

class RemoteControlCommander {
  public:
    // The main application's object, or absent (the source logs why).
    using ProxySource = std::function<std::optional<RemoteControlledProxy>()>;
    using StateSource = std::function<const std::optional<RemoteControlState>&()>;
    // Opens the recorder web application with the given query items, in order (returns at once).
    using RecorderLauncher = std::function<void(std::vector<platform::UrlQueryItem> queryItems)>;

    RemoteControlCommander(ProxySource proxy, StateSource state, RecorderLauncher launchRecorder)
        : proxy_(std::move(proxy)), state_(std::move(state)), launchRecorder_(std::move(launchRecorder)) {}

    // The action's command, by its route (the menus, and the hot keys through perform).
    void run(HotKeyAction action) const;
    // The hot key's operation: the recorder toggle only while the recorder can toggle (logged otherwise,
    // without asking for the connection); every other action as run.
    void perform(HotKeyAction action) const;

  private:
    void toggleRecorder(RemoteControlCommand command) const;
    void recordTarget(const RemoteControlRoute& route) const;
    void cameraCommand(const RemoteControlRoute& route) const;

    ProxySource proxy_;
    StateSource state_;
    RecorderLauncher launchRecorder_;
};
