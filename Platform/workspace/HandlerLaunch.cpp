/*
 * Starts a handler program as a child process and returns its id without waiting for it to end.
 */
#include "Platform/workspace/HandlerLaunch.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace platform::workspace {

pid_t startHandler(const std::filesystem::path& executable, const std::string& url) {
    // argv needs writable char pointers, so both texts are copied into locals that outlive the
    // spawn call.
    std::string program = executable.string();
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
    // Without this wait an ended child would stay a zombie while this process runs.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return pid;
}

}  // namespace platform::workspace
