// MenuModel: what the agent's menus read from and ask of the agent's model: the newest remote-control
// state, the hot-key registrations (for key equivalents), the main application's proxy, launching, opening
// a link and the commands of the recorder and camera items. The model implements it; tests put a
// recording one in its place.
// Threading: main thread only.
#pragma once

#include <optional>
#include <vector>

#include "Common/HotKey/HotKeyRegistration.h"
#include "MenuBarApp/Launch/LaunchMode.h"
#include "MenuBarApp/RemoteControl/RemoteControlProtocols.h"
#include "MenuBarApp/RemoteControl/RemoteControlState.h"
#include "Platform/foundation/url/UrlComponents.h"

class MenuModel {
  public:
    virtual ~MenuModel() = default;

    virtual const std::optional<RemoteControlState>& remoteControlState() const = 0;
    virtual const HotKeyRegistrationList& hotKeyRegistrations() const = 0;
    // The main application's proxy; absent (and logged by the model) without a connection.
    virtual std::optional<RemoteControlledProxy> proxy() = 0;

    virtual void launchVistrel(const LaunchMode& mode, std::vector<platform::UrlQueryItem> queryItems) = 0;
    // Hands the link to the workspace.
    virtual void openURL(const platform::Url& url) = 0;

    // The recorder and camera commands (sent, rerouted to a deep link, or skipped by the model).
    virtual void runCommand(HotKeyAction action) = 0;
};
