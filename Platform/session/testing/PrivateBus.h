// PrivateBus: a D-Bus daemon of the test's own (a session-type bus on a fresh socket), so tests never meet
// the machine's buses or each other. When dbus-daemon cannot be started, available() is false and
// failure() says why, for GTEST_SKIP.
// Threading: test thread only. Lifetime: the daemon ends (SIGTERM, then reaped) with the object; every
// connection to it should be closed before that.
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

  private:
    std::unique_ptr<testsupport::TestProcess> daemon_;
    std::string address_;
    std::string failure_;
};

}  // namespace platform::session::testing
