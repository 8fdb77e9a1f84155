// Test support for the platform stand-ins: a private platform root per test (VURIREV_PLATFORM_ROOT points
// at a fresh folder, removed afterwards), diagnostics captured instead of printed, and a child process
// started from this very test program in a named role, talking over its standard input and output.
// Threading: test thread only.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/process/ProcessInfo.h"
#include "Platform/runtime/Diagnostics.h"
#include "Platform/testing/PrivatePlatformRoot.h"
#include "Platform/testing/TestProcess.h"

namespace testsupport {

inline constexpr char kRoleVariable[] = "VURIREV_TEST_ROLE";

// Sets VURIREV_PLATFORM_ROOT to a fresh folder for its lifetime and collects diagnostics.
class PlatformSandbox {
  public:
    PlatformSandbox() {
        previousSink_ = rt::setDiagnosticsSink([this](const std::string& message) {
            std::lock_guard lock(mutex_);
            diagnostics_.push_back(message);
        });
    }
    ~PlatformSandbox() { rt::setDiagnosticsSink(previousSink_); }
    PlatformSandbox(const PlatformSandbox&) = delete;
    PlatformSandbox& operator=(const PlatformSandbox&) = delete;

    const std::filesystem::path& root() const { return root_.path(); }
    std::vector<std::string> diagnostics() const {
        std::lock_guard lock(mutex_);
        return diagnostics_;
    }

  private:
    PrivatePlatformRoot root_{"vurirev-test"};
    rt::DiagnosticsSink previousSink_;
    mutable std::mutex mutex_;
    std::vector<std::string> diagnostics_;
};

// This test program started again as a child in `role` (read by the child from kRoleVariable), with
// its standard input and output connected to the parent. A child that dies closes its output, so a read
// never waits forever (and never longer than a minute).
class ChildProcess {
  public:
    explicit ChildProcess(const std::string& role)
        : process_(Launch{.program = platform::ProcessInfo::executablePath(),
                          .environment = {{kRoleVariable, role}},
                          .pipeInput = true,
                          .pipeOutputTo = 1}) {}

    void sendLine(const std::string& line) { process_.send(line); }
    // The next line of the child's output without its line feed; absent at the end of its output.
    std::optional<std::string> readLine() { return process_.readLine(std::chrono::minutes(1)); }
    void closeInput() { process_.closeInput(); }
    // Waits for the child's end and returns its exit status (-1 when it did not exit normally).
    int wait() {
        process_.closeInput();
        return TestProcess::exitCode(process_.wait());
    }

  private:
    TestProcess process_;
};

// In a child, the role it was started in.
inline std::optional<std::string> childRole() {
    const char* role = std::getenv(kRoleVariable);
    if (role == nullptr) return std::nullopt;
    return std::string(role);
}

}  // namespace testsupport
