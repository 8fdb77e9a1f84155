// XvfbServer: a virtual X server of the test's own, on a display number the server picks itself (-displayfd),
// so tests running at the same time never meet; and xdotool, to press keys on it through XTEST. When Xvfb
// cannot be started, available() is false and failure() says why, for GTEST_SKIP.
// Threading: test thread only. Lifetime: the server ends (SIGTERM, then reaped) with the object; every
// connection to it must be closed before that.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

// Runs a program found on PATH with `arguments` and waits for it; its exit status, or -1.
inline int runProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class XvfbServer {
  public:
    XvfbServer() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            failure_ = "no pipe for Xvfb";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> arguments{"Xvfb", "-displayfd", "3", "-noreset",  "-nolisten",
                                           "tcp",  "-screen",    "0", "640x480x24"};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(fds[0]);
            pid_ = -1;
            failure_ = "Xvfb is not installed (scripts/setup installs it)";
            return;
        }
        // Xvfb writes its display number once it accepts connections; a server that fails closes the pipe.
        std::string number;
        pollfd readable{fds[0], POLLIN, 0};
        while (::poll(&readable, 1, 15000) > 0) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (number.empty()) {
            failure_ = "Xvfb did not start";
            stop();
            return;
        }
        display_ = ":" + number;
    }
    ~XvfbServer() { stop(); }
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
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::string display_;
    std::string failure_;
};

}  // namespace testsupport
