#include "Platform/session/testing/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

extern char** environ;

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
    if (folder_.empty() || pid_ > 0) return pid_ > 0;
    const std::string wanted = "unix:path=" + folder_ + "/bus";
    std::error_code ignored;
    std::filesystem::remove(folder_ + "/bus", ignored);  // left by the daemon before
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = "no pipe for dbus-daemon";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> arguments{"dbus-daemon", "--session",         "--nofork",
                                       "--nopidfile", "--print-address=3", "--address=" + wanted};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        pid_ = -1;
        failure_ = "dbus-daemon is not installed (scripts/setup installs it)";
        return false;
    }
    // The daemon writes its address once it listens; a daemon that fails closes the pipe.
    std::string address;
    pollfd readable{fds[0], POLLIN, 0};
    while (::poll(&readable, 1, 15000) > 0) {
        char c;
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        address += c;
    }
    ::close(fds[0]);
    if (address.empty()) {
        failure_ = "dbus-daemon did not start";
        stop();
        return false;
    }
    return true;
}

void PrivateBus::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

PrivateBus::~PrivateBus() {
    stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

}  // namespace platform::session::testing
