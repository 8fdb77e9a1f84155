#include "Platform/session/testing/PrivateBus.h"

#include <signal.h>

#include <chrono>
#include <stdexcept>

namespace platform::session::testing {

PrivateBus::PrivateBus() {
    try {
        daemon_ = std::make_unique<testsupport::TestProcess>(
            testsupport::Launch{.program = "dbus-daemon",
                                .arguments = {"--session", "--nofork", "--nopidfile", "--print-address=3"},
                                .pipeOutputTo = 3,
                                .errorFile = "/dev/null",
                                .endSignal = SIGTERM});
    } catch (const std::runtime_error&) {
        failure_ = "dbus-daemon is not installed (scripts/setup installs it)";
        return;
    }
    // The daemon writes its address once it listens; a daemon that fails closes the pipe.
    const auto address = daemon_->readLine(std::chrono::seconds(15));
    if (!address || address->empty()) {
        failure_ = "dbus-daemon did not start";
        daemon_.reset();
        return;
    }
    address_ = *address;
}

PrivateBus::~PrivateBus() = default;

}  // namespace platform::session::testing
