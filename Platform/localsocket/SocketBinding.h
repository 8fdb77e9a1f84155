// SocketBinding: the one road to a listening Unix domain socket and to a connection with one. The folder
// that holds a socket must be ours: a real folder (not a link) owned by this user with no group or other
// rights, or nothing is bound there; a folder the user named for a socket (FolderRule::chosenByUser) may
// also be readable by others, never writable. The socket file gets its mode without touching the
// process-wide umask (the socket's own mode is set before bind, so the file is never wider than asked, and
// set exactly after).
// Threading: plain functions, any thread.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "Platform/localsocket/FileDescriptor.h"

namespace platform::localsocket {

// What the folder that holds a socket must be.
enum class FolderRule : std::uint8_t {
    // A folder, not a link, owned by this user, with no group or other rights: every folder the system keeps
    // its own sockets in.
    privateToUser,
    // A folder the user named for a socket (a program's command-line path, such as a test tool's control
    // socket): a folder, not a link, owned by this user, that nobody else may write to (others may read and
    // search it). Nobody else can place, swap or remove a file there either; the folder's mode is left as
    // the user made it.
    chosenByUser,
};

// Throws PlatformError (POSIX EACCES, or the system's error when it cannot be examined) unless `folder`
// meets `rule`. Nothing is changed.
void requireSocketFolder(const std::filesystem::path& folder, FolderRule rule);
inline void requirePrivateFolder(const std::filesystem::path& folder) {
    requireSocketFolder(folder, FolderRule::privateToUser);
}

struct BindOptions {
    int type = SOCK_STREAM;        // SOCK_STREAM or SOCK_SEQPACKET
    mode_t mode = 0600;            // the socket file's mode
    int backlog = 64;              // connections the kernel holds before they are accepted
    bool replaceExisting = false;  // remove a socket file left at the path first (only when the caller
                                   // owns the name, e.g. by a lock)
    FolderRule folder = FolderRule::privateToUser;  // what the socket's folder must be
};

// A listening socket at `path` (non-blocking, close-on-exec, peers' credentials passed with their
// messages). Checks the folder first (requireSocketFolder with options.folder). Throws PlatformError: the
// system's error (EADDRINUSE when something is at the path and replaceExisting is false, ENAMETOOLONG ...).
FileDescriptor bindLocalSocket(const std::filesystem::path& path, const BindOptions& options = {});

// A socket connected to `path` of the given type. Non-blocking when asked (a full backlog then fails with
// EAGAIN at once instead of waiting). Throws PlatformError with the system's error.
FileDescriptor connectLocalSocket(const std::filesystem::path& path, int type = SOCK_STREAM,
                                  bool nonBlocking = true);
// A non-blocking socket connected to `path`, waiting at most `wait` for room in a full backlog (a server
// under a flood of connections) instead of failing at once. Throws PlatformError with the system's error
// (EAGAIN when the wait ran out).
FileDescriptor connectLocalSocket(const std::filesystem::path& path, int type,
                                  std::chrono::milliseconds wait);

}  // namespace platform::localsocket
