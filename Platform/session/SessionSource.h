// SessionSource: the stand-in for the window server's session dictionary and the workspace's session
// notices. The dictionary holds "kCGSSessionOnConsoleKey" (the session is in front: logind's `Active`) and
// "CGSSessionScreenIsLocked" (logind's `LockedHint`); it is absent when no session is known. The workspace
// centre carries the did-become-active, did-resign-active and will-power-off notices. Tests install a
// dictionary and post notices themselves; attachLogind() makes both follow the login manager.
// Threading: every member may be called from any thread; observers run on the executor they gave.
// Lifetime: shared() lives as long as the process (attached to logind on the system bus when there is
// one); the logind connection ends with detachLogind() or the destructor, after which it posts nothing.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/foundation/PropertyList.h"
#include "Platform/foundation/notifications/NotificationCenter.h"
#include "Platform/session/LogindConnection.h"

namespace platform::session {

inline constexpr const char* kSessionOnConsoleKey = "kCGSSessionOnConsoleKey";
inline constexpr const char* kSessionScreenIsLockedKey = "CGSSessionScreenIsLocked";

inline constexpr const char* kWorkspaceSessionDidBecomeActiveNotification =
    "WorkspaceSessionDidBecomeActiveNotification";
inline constexpr const char* kWorkspaceSessionDidResignActiveNotification =
    "WorkspaceSessionDidResignActiveNotification";
inline constexpr const char* kWorkspaceWillPowerOffNotification = "WorkspaceWillPowerOffNotification";

// The dictionary for what logind said; absent while `Active` is unknown.
std::optional<PlistValue> sessionDictionary(const logind::SessionProperties& properties);

class SessionSource {
  public:
    SessionSource() = default;
    ~SessionSource();
    SessionSource(const SessionSource&) = delete;
    SessionSource& operator=(const SessionSource&) = delete;

    static SessionSource& shared();

    // A copy of the current session dictionary, absent when there is none.
    std::optional<PlistValue> copyCurrentDictionary() const;
    void install(std::optional<PlistValue> dictionary);

    NotificationCenter& workspaceCenter() { return workspace_; }

    // Follows the login manager on the bus `options` name: the dictionary from the session's properties,
    // the did-become-active or did-resign-active notice when `Active` turns, the will-power-off notice on
    // PrepareForShutdown(true). Replaces an earlier attachment; false with `failure` set when the bus
    // cannot be reached.
    bool attachLogind(const logind::LogindOptions& options, std::string* failure = nullptr);
    void detachLogind();

  private:
    void follow(const logind::SessionProperties& properties);
    // Under mutex_: takes `properties` as the session's and answers the notice they call for, if any.
    const char* takeLocked(const logind::SessionProperties& properties);

    std::mutex logindMutex_;  // guards logind_; the connection's callbacks never take it
    std::unique_ptr<logind::LogindConnection> logind_;
    mutable std::mutex mutex_;
    std::optional<PlistValue> dictionary_;
    std::optional<bool> lastActive_;  // what the notices last said, guarded by mutex_
    bool attaching_ = false;          // guarded by mutex_: the first reading is not taken yet
    std::optional<logind::SessionProperties> heldBack_;  // guarded by mutex_: heard while attaching
    NotificationCenter workspace_;
};

}  // namespace platform::session
