// LogindConnection: listens to the login manager (logind) on a D-Bus bus: its sleep and power-off
// announcements (PrepareForSleep, PrepareForShutdown) and the `Active` and `LockedHint` properties of this
// process's session, which it reads once at opening and then follows through PropertiesChanged signals.
// Only signals sent by the owner of the login manager's bus name are taken (the bus daemon checks the
// sender), so no other client of the bus can fake a sleep or an unlock.
// Threading: open() and the destructor on any thread (not on the connection's own); the event callbacks run
// on the connection's own thread, one at a time; session() may be called from any thread.
// Lifetime: owned by its opener; the destructor stops and joins the thread, so no callback runs after it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform::logind {

inline constexpr const char* kServiceName = "org.freedesktop.login1";
inline constexpr const char* kManagerPath = "/org/freedesktop/login1";
inline constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
inline constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";

// What logind says of the session; a property it never told stays absent.
struct SessionProperties {
    std::optional<bool> active;
    std::optional<bool> lockedHint;
    bool operator==(const SessionProperties&) const = default;
};

struct LogindOptions {
    // The bus's address ("unix:path=..."); empty: the system bus.
    std::string busAddress;
    // The session's object path; empty: asked of logind (GetSession "auto", then GetSessionByPID).
    std::string sessionPath;
};

struct LogindEvents {
    std::function<void(bool starting)> prepareForSleep;            // true: going to sleep; false: woken
    std::function<void(bool starting)> prepareForShutdown;         // true: powering off; false: cancelled
    std::function<void(const SessionProperties&)> sessionChanged;  // the whole new set
};

class LogindConnection {
  public:
    // Connects, installs the signal matches and reads the session's properties; when it returns, signals
    // sent from then on are seen. Absent with `failure` set when the bus cannot be reached or refuses a
    // match; a session that cannot be found is no failure (session() then stays empty).
    static std::unique_ptr<LogindConnection> open(const LogindOptions& options, LogindEvents events,
                                                  std::string* failure = nullptr);
    ~LogindConnection();
    LogindConnection(const LogindConnection&) = delete;
    LogindConnection& operator=(const LogindConnection&) = delete;

    SessionProperties session() const;
    // The session's object path, empty when none was found.
    const std::string& sessionPath() const { return sessionPath_; }

    struct Bus;  // the sd-bus connection and its matches

  private:
    LogindConnection(std::unique_ptr<Bus> bus, LogindEvents events, std::string sessionPath);
    void run();
    void updateSession(const SessionProperties& changes, bool reread);

    std::unique_ptr<Bus> bus_;
    LogindEvents events_;
    std::string sessionPath_;
    mutable std::mutex mutex_;
    SessionProperties session_;  // guarded by mutex_
    int wakeFd_ = -1;            // eventfd that ends the loop
    std::thread thread_;

    friend struct LogindHandlers;
};

}  // namespace platform::logind
