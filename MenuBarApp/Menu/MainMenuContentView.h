// The agent's menu: MainMenuContentView (the title, the web-application items, the remote-control
// part, the settings item), RemoteControlMenuView (which sections the newest state calls for) and its three
// sections, and OpenSettingsButtonView. Each view is drawn afresh from the model at every redraw; an item's
// action runs later, on the main thread, when it is chosen. Titles are the English texts.
// Threading: main thread only. Lifetime: drawn items hold the model by reference; the menu-bar item that
// keeps them is destroyed before the model.
#pragma once

#include <optional>

#include "Common/HotKey/HotKeyAction.h"
#include "MenuBarApp/Menu/MenuModel.h"
#include "Platform/menubar/MenuTree.h"

namespace MainMenuContentView {
menubar::Menu body(MenuModel& model);
}

namespace OpenSettingsButtonView {
menubar::MenuItem body(MenuModel& model);
}

namespace RemoteControlMenuView {
menubar::Menu body(MenuModel& model);
// The key equivalent of the first registration for `action`, when it has a hot key with a shortcut.
std::optional<swiftui::KeyboardShortcut> keyEquivalent(const HotKeyRegistrationList& registrations,
                                                       HotKeyAction action);
}  // namespace RemoteControlMenuView

namespace RemoteControlScreenRecorderMenuView {
menubar::Menu body(MenuModel& model);
}
namespace RemoteControlCameraMenuView {
menubar::Menu body(MenuModel& model);
}
namespace RemoteControlCreatorMenuView {
menubar::Menu body(MenuModel& model);
}
