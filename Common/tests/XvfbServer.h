// XvfbServer: a virtual X server of the test's own, on a display number the server picks itself (-displayfd),
// so tests running at the same time never meet; and xdotool, to press keys on it through XTEST. When Xvfb
// cannot be started, available() is false and failure() says why, for GTEST_SKIP.
// Threading: test thread only. Lifetime: the server ends (SIGTERM, then reaped) with the object; every
// connection to it must be closed before that.
#pragma once

#include <signal.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/testing/TestProcess.h"

namespace testsupport {

// Runs a program found on PATH with `arguments` (its output dropped) and waits for it; its exit status, or
// -1.
inline int runProgram(std::vector<std::string> arguments) {
    const std::string program = arguments.front();
    arguments.erase(arguments.begin());
    return runToEnd({.program = program, .arguments = std::move(arguments), .outputFile = "/dev/null"});
}

class XvfbServer {
  public:
    XvfbServer() {
        try {
            server_ =
                std::make_unique<TestProcess>(Launch{.program = "Xvfb",
                                                     .arguments = {"-displayfd", "3", "-noreset", "-nolisten",
                                                                   "tcp", "-screen", "0", "640x480x24"},
                                                     .pipeOutputTo = 3,
                                                     .errorFile = "/dev/null",
                                                     .endSignal = SIGTERM});
        } catch (const std::runtime_error&) {
            failure_ = "Xvfb is not installed (scripts/setup installs it)";
            return;
        }
        // Xvfb writes its display number once it accepts connections; a server that fails closes the pipe.
        const auto number = server_->readLine(std::chrono::seconds(15));
        if (!number || number->empty()) {
            failure_ = "Xvfb did not start";
            server_.reset();
            return;
        }
        display_ = ":" + *number;
    }
    ~XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool available() const { return !display_.empty(); }
    const std::string& failure() const { return failure_; }
    const std::string& display() const { return display_; }

    // Presses `keys` (xdotool's form, "ctrl+super+l") on the display; true when xdotool succeeded.
    bool pressKeys(const std::string& keys) const {
        return runProgram({"env", "DISPLAY=" + display_, "xdotool", "key", keys}) == 0;
    }

  private:
    std::unique_ptr<TestProcess> server_;
    std::string display_;
    std::string failure_;
};

}  // namespace testsupport
