// Test support for the platform stand-ins: a private platform root per test (VURIREV_PLATFORM_ROOT points
// at a fresh folder, removed afterwards), diagnostics captured instead of printed, and a child process
// started from this very test program in a named role, talking over its standard input and output.
// Threading: test thread only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

extern char** environ;

namespace testsupport {

inline constexpr char kRoleVariable[] = "VURIREV_TEST_ROLE";

// Sets VURIREV_PLATFORM_ROOT to a fresh folder for its lifetime and collects diagnostics.
class PlatformSandbox {
  public:
    PlatformSandbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vurirev-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        ::setenv(platform::kPlatformRootVariable, root_.c_str(), 1);
        previousSink_ = rt::setDiagnosticsSink([this](const std::string& message) {
            std::lock_guard lock(mutex_);
            diagnostics_.push_back(message);
        });
    }
    ~PlatformSandbox() {
        rt::setDiagnosticsSink(previousSink_);
        ::unsetenv(platform::kPlatformRootVariable);
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    PlatformSandbox(const PlatformSandbox&) = delete;
    PlatformSandbox& operator=(const PlatformSandbox&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::vector<std::string> diagnostics() const {
        std::lock_guard lock(mutex_);
        return diagnostics_;
    }

  private:
    std::filesystem::path root_;
    rt::DiagnosticsSink previousSink_;
    mutable std::mutex mutex_;
    std::vector<std::string> diagnostics_;
};

// This test program started again as a child in `role` (read by the child from kRoleVariable), with
// its standard input and output connected to the parent. Reads block on the child's answer; a child that
// dies closes its output, so a read never waits forever.
class ChildProcess {
  public:
    explicit ChildProcess(const std::string& role) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        const std::string executable = platform::ProcessInfo::executablePath();
        std::string argument0 = executable;
        char* argv[] = {argument0.data(), nullptr};
        ::setenv(kRoleVariable, role.c_str(), 1);
        const int result = ::posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv, environ);
        ::unsetenv(kRoleVariable);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        if (result != 0) throw std::runtime_error("posix_spawn failed");
        input_ = ::fdopen(toChild[1], "w");
        output_ = ::fdopen(fromChild[0], "r");
    }
    ~ChildProcess() {
        closeInput();
        if (output_) std::fclose(output_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void sendLine(const std::string& line) {
        std::fputs((line + "\n").c_str(), input_);
        std::fflush(input_);
    }
    // The next line of the child's output without its line feed; absent at the end of its output.
    std::optional<std::string> readLine() {
        std::string line;
        for (int c; (c = std::fgetc(output_)) != EOF;) {
            if (c == '\n') return line;
            line += static_cast<char>(c);
        }
        return line.empty() ? std::nullopt : std::optional<std::string>(line);
    }
    void closeInput() {
        if (input_) std::fclose(input_);
        input_ = nullptr;
    }
    // Waits for the child's end and returns its exit status (-1 when it did not exit normally).
    int wait() {
        closeInput();
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    std::FILE* input_ = nullptr;
    std::FILE* output_ = nullptr;
};

// In a child, the role it was started in.
inline std::optional<std::string> childRole() {
    const char* role = std::getenv(kRoleVariable);
    if (role == nullptr) return std::nullopt;
    return std::string(role);
}

}  // namespace testsupport
