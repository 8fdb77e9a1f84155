// LogindConnection: listens to the login manager (logind) on a D-Bus bus: its sleep and power-off
// announcements (PrepareForSleep, PrepareForShutdown) and the `Active` and `LockedHint` properties of this
// process's session, which it reads once at opening and then follows through PropertiesChanged signals.
// Only messages whose sender is the current owner of the login manager's bus name are believed: the owner
// is asked (GetNameOwner) and followed (NameOwnerChanged, believed only from the bus daemon), so no other
// client of the bus can fake a sleep or an unlock, not even with a signal sent straight to this connection.
// When the login manager restarts, the new owner is followed and the session read again; when the bus
// itself goes away, the connection says so in the log, comes back with a growing delay between tries
// (kFirstRetryDelay doubling up to kLastRetryDelay), says so again, subscribes anew and reads the session.
// Threading: open() and the destructor on any thread (not on the connection's own); the event callbacks run
// on the connection's own thread, one at a time; session() and sessionPath() may be called from any thread.
// Lifetime: owned by its opener; the destructor stops and joins the thread, so no callback runs after it.
#pragma once

#include <chrono>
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

inline constexpr std::chrono::milliseconds kFirstRetryDelay{100};
inline constexpr std::chrono::milliseconds kLastRetryDelay{10'000};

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
    // The session's object path, empty while none is known.
    std::string sessionPath() const;

    struct Bus;  // the sd-bus connection and its matches

  private:
    LogindConnection(LogindOptions options, LogindEvents events);
    // These run on the connection's thread, or in open() before it starts; open() does not `report` a
    // reading through the events but hands it back through session().
    int connect(std::string* failure, bool report);
    void followOwner(std::string owner);
    void findAndReadSession(bool report);
    void updateSession(const SessionProperties& changes, bool reread);
    void run();
    bool serve();                                 // false when asked to stop, true when the bus is lost
    bool pause(std::chrono::milliseconds delay);  // false when asked to stop

    LogindOptions options_;
    LogindEvents events_;
    std::unique_ptr<Bus> bus_;
    std::string owner_;  // the login manager's unique name on the bus, empty while it is away
    mutable std::mutex mutex_;
    SessionProperties session_;  // guarded by mutex_
    std::string sessionPath_;    // guarded by mutex_
    int wakeFd_ = -1;            // eventfd that ends the loop
    std::thread thread_;

    friend struct LogindHandlers;
};

}  // namespace platform::logind
