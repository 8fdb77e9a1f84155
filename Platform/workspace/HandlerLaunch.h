// HandlerLaunch: starts a handler program to open a URL, as the platform starts an application to open a
// link: the executable with the URL as its one argument (posix_spawn, never a shell), in this process's
// environment.
// Threading: any thread.
// Lifetime: a started process is reaped by a detached thread of its own and otherwise left alone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace platform::workspace {

// The started process, or 0 when it could not be started.
pid_t startHandler(const std::filesystem::path& executable, const std::string& url);

}  // namespace platform::workspace
