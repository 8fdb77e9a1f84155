// XPCEndpoint: where the XPC stand-in's named services live and how their sockets are made. A service name
// (reverse-DNS characters only: letters, digits, ".", "-", "_"; at most 128 of them, no leading "." and no
// "..") becomes a Unix domain socket <runtime folder>/xpc/<name> (folder 0700, socket 0600), with a lock
// file <name>.lock that the listener holds while it lives, so one process at a time owns a name and a socket
// left behind by a dead listener is replaced safely. Sockets are bound, addressed and connected through the
// local-socket helpers (Platform/localsocket/); the connecting side checks its service's credentials
// (SO_PEERCRED), the listener the kernel's stamp on each peer's hello (see XPCListener).
// Threading: plain functions, any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/foundation/PlatformError.h"
#include "Platform/localsocket/FileDescriptor.h"
#include "Platform/localsocket/OwnedSocketName.h"

namespace platform::xpcendpoint {

// Absent when `name` is a valid service name; otherwise why not.
std::optional<std::string> serviceNameRefusal(const std::string& name);
// The socket of `name` (checked first: throws PlatformError, POSIX EINVAL, for a bad name).
std::filesystem::path socketPath(const std::string& name);

// Takes the name and listens on its socket (non-blocking); the name's lock is <socket>.lock. Throws
// PlatformError: POSIX EADDRINUSE when a live listener holds the name, the system's error otherwise.
localsocket::OwnedSocketName::Listening listen(const std::string& name);

// Connects to the service's socket (non-blocking once connected; waits at most a second for room in a
// full backlog). Throws PlatformError with the system's error (ENOENT, ECONNREFUSED, EAGAIN ...).
localsocket::FileDescriptor connect(const std::string& name);

}  // namespace platform::xpcendpoint
