// PrivateBus: a D-Bus daemon of the test's own (a session-type bus on a socket in a fresh folder), so tests
// never meet the machine's buses or each other. restart() ends the daemon and starts a new one at the same
// address, as a bus restart does to its clients. When dbus-daemon cannot be started, available() is false
// and failure() says why, for GTEST_SKIP.
// Threading: test thread only. Lifetime: the daemon ends (SIGTERM, then reaped) with the object and its
// folder is removed; every connection to it should be closed before that.
#pragma once

#include <memory>
#include <string>

#include "Platform/testing/TestProcess.h"

namespace platform::session::testing {

class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool available() const { return !address_.empty(); }
    const std::string& failure() const { return failure_; }
    const std::string& address() const { return address_; }

    // Ends the daemon, and with it every connection; start() brings a new one up at the same address.
    void stop();
    bool start();
    bool restart() { return stop(), start(); }

  private:
    std::unique_ptr<testsupport::TestProcess> daemon_;
    std::string folder_;
    std::string address_;
    std::string failure_;
};

}  // namespace platform::session::testing
