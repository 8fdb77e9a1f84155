// HotKeyStore: where the settings shared by the agent and the main application live and how a change is
// announced across processes. It reads and writes the hot-key registrations and the menu-bar icon setting
// in the application group's user defaults, moves older values from the program's own defaults into the
// group, and posts the Darwin notifications by which one process tells the other that something changed.
// It has no state: every operation opens the defaults anew, so a value the other process wrote is seen at
// once. Stored registrations are outside input: data this version cannot read (another type, corrupt or
// hostile JSON, a list from a newer main application with an action unknown here) gives the default list and
// is left exactly as it is; the older list in the program's own defaults is moved over only while the group
// holds no value at all, so nothing readable by someone else is ever overwritten by a read. Threading: every
// operation may be called from any thread.
#pragma once

#include <string_view>

#include "Common/HotKey/HotKeyRegistration.h"
#include "Platform/foundation/defaults/UserDefaults.h"

class HotKeyStore {
  public:
    static constexpr std::string_view appGroupIdentifier = "T9QWX20R7B.app.quolt.voveve";
    static constexpr std::string_view userDefaultsKey = "HotKeyRegistrations";
    static constexpr std::string_view showsMenuBarIconKey = "showMenuBarIcon";
    static constexpr std::string_view autoLaunchVistrelKey = "autoLaunchVistrel";
    static constexpr std::string_view autoLaunchModeKey = "autoLaunchMode";
    static constexpr std::string_view changedNotificationName = "app.quolt.voveve.hotkeysDidChange";
    static constexpr std::string_view suspendListeningNotificationName =
        "app.quolt.voveve.hotkeysSuspendListening";
    static constexpr std::string_view resumeListeningNotificationName =
        "app.quolt.voveve.hotkeysResumeListening";
    static constexpr std::string_view menuBarIconVisibilityChangedNotificationName =
        "app.quolt.voveve.menuBarIconVisibilityDidChange";

    // The group's suite; the program's standard defaults when the suite cannot be opened.
    static platform::UserDefaults sharedUserDefaults();

    // The stored registrations, the older list moved over from the standard defaults, or the default list.
    static HotKeyRegistrationList getRegistrations();
    // Stores the list and posts changedNotificationName, also when nothing changed.
    static void setRegistrations(const HotKeyRegistrationList& registrations);

    // The stored setting when it is a boolean (or the number 0 or 1); true otherwise.
    static bool showsMenuBarIcon();
    // Stores the setting and posts menuBarIconVisibilityChangedNotificationName.
    static void setShowsMenuBarIcon(bool value);

    // Moves "autoLaunchVistrel" and "autoLaunchMode" from the standard defaults into the group, each only
    // while the group holds no value under it.
    static void migrateAutoLaunchSettingsIfNeeded();

    static void suspendListening();
    static void resumeListening();
};
