/*
 * Runs a dbus-daemon on a socket in a temporary folder. The constructor makes the folder and
 * starts the daemon, and the address is set only if that worked, so an empty address means there
 * is no bus; stopping keeps folder and address for the next start.
 */
#include "Platform/session/testing/PrivateBus.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

namespace platform::session::testing {

PrivateBus::PrivateBus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vur-bus-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        failure_ = "no folder for the bus's socket";
        return;
    }
    folder_ = pattern;
    if (start()) address_ = "unix:path=" + folder_ + "/bus";
}

bool PrivateBus::start() {
    // Already running counts as success; without a folder there is nowhere to listen.
    if (folder_.empty() || daemon_) return daemon_ != nullptr;
    std::error_code ignored;
    std::filesystem::remove(folder_ + "/bus", ignored);  // left by the daemon before
    try {
        daemon_ = std::make_unique<testsupport::TestProcess>(testsupport::Launch{
            .program = "dbus-daemon",
            .arguments = {"--session", "--nofork", "--nopidfile", "--print-address=3",
                          "--address=unix:path=" + folder_ + "/bus"},
            .pipeOutputTo = 3,
            .errorFile = "/dev/null",
            .endSignal = SIGTERM});
    } catch (const std::runtime_error&) {
        failure_ = "dbus-daemon is not installed (scripts/setup installs it)";
        return false;
    }
    // The daemon writes its address once it listens; a daemon that fails closes the pipe.
    const auto address = daemon_->readLine(std::chrono::seconds(15));
    // The line only shows that the daemon is ready; clients use the address built from folder_. No
    // line within 15 seconds counts as a failed start.
    if (!address || address->empty()) {
        failure_ = "dbus-daemon did not start";
        daemon_.reset();
        return false;
    }
    return true;
}

void PrivateBus::stop() {
    daemon_.reset();  // SIGTERM, then waited for
}

PrivateBus::~PrivateBus() {
    stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

}  // namespace platform::session::testing
