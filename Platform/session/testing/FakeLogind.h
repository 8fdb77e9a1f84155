// FakeLogind: plays the login manager on a test's bus: owns its bus name, answers GetSession and
// GetSessionByPID with one session object whose `Active` and `LockedHint` properties it serves and
// announces through PropertiesChanged, and emits PrepareForSleep and PrepareForShutdown, all at the object
// paths and interfaces logind uses.
// Threading: every member may be called from the test thread; the bus is served on the fake's own thread,
// and each call returns once its signal has been handed to the bus daemon.
// Lifetime: the destructor stops and joins the thread and closes the connection.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform::session::testing {

inline constexpr const char* kFakeSessionPath = "/org/freedesktop/login1/session/_31";

class FakeLogind {
  public:
    // Absent with `failure` set when the bus or the name cannot be had.
    static std::unique_ptr<FakeLogind> start(const std::string& busAddress, bool active, bool locked,
                                             std::string* failure);
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    void prepareForSleep(bool starting);
    void prepareForShutdown(bool starting);
    void setActive(bool active);
    void setLocked(bool locked);

    struct Impl;

  private:
    explicit FakeLogind(std::unique_ptr<Impl> impl);
    void perform(std::function<void()> work);

    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::session::testing
