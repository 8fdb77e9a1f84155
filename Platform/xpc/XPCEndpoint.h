// XPCEndpoint: where the XPC stand-in's named services live and how their sockets are made. A service name
// (reverse-DNS characters only: letters, digits, ".", "-", "_"; at most 128 of them, no leading "." and no
// "..") becomes a Unix domain socket <runtime folder>/xpc/<name> (folder 0700, socket 0600), with a lock
// file <name>.lock that the listener holds while it lives, so one process at a time owns a name and a socket
// left behind by a dead listener is replaced safely. Sockets are bound, addressed and connected through the
// local-socket helpers (Platform/localsocket/); the connecting side checks its service's credentials
// (SO_PEERCRED), the listener the kernel's stamp on each peer's hello (see XPCListener).
// Threading: plain functions, any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/foundation/PlatformError.h"
#include "Platform/localsocket/FileDescriptor.h"

namespace platform::xpcendpoint {

// Absent when `name` is a valid service name; otherwise why not.
std::optional<std::string> serviceNameRefusal(const std::string& name);
// The socket of `name` (checked first: throws PlatformError, POSIX EINVAL, for a bad name).
std::filesystem::path socketPath(const std::string& name);

// The socket file a listener bound: where it was made and which file it is, so that only this very file
// is ever removed (the name may resolve elsewhere later, and another listener's socket may stand there).
struct BoundSocket {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
};
struct Listening {
    localsocket::FileDescriptor socket;
    localsocket::FileDescriptor lock;
    BoundSocket bound;
};
// Takes the name and listens on its socket (non-blocking). Throws PlatformError: POSIX EADDRINUSE when a
// live listener holds the name, the system's error otherwise.
Listening listen(const std::string& name);
// Removes the socket file `bound` names when the file there is still that one (same device and inode);
// any other file at the path is left alone. Call while still holding the name's lock.
void removeSocket(const BoundSocket& bound);

// Connects to the service's socket (non-blocking once connected; waits at most a second for room in a
// full backlog). Throws PlatformError with the system's error (ENOENT, ECONNREFUSED, EAGAIN ...).
localsocket::FileDescriptor connect(const std::string& name);

}  // namespace platform::xpcendpoint
