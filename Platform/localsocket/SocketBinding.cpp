#include "Platform/localsocket/SocketBinding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/system/SystemWaits.h"
#include "Platform/localsocket/SocketAddress.h"

namespace platform::localsocket {

void requireSocketFolder(const std::filesystem::path& folder, FolderRule rule) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) throw PlatformError::posix(errno, folder.string());
    const bool ours = S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
    if (rule == FolderRule::privateToUser && (!ours || (info.st_mode & 077) != 0)) {
        throw PlatformError::posix(EACCES, folder.string() + " is not a folder private to this user");
    }
    if (rule == FolderRule::chosenByUser && (!ours || (info.st_mode & 022) != 0)) {
        throw PlatformError::posix(EACCES,
                                   folder.string() + " is not a folder of this user that only it may change");
    }
}

FileDescriptor bindLocalSocket(const std::filesystem::path& path, const BindOptions& options) {
    const sockaddr_un where = socketAddress(path.string());
    requireSocketFolder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."),
                        options.folder);
    FileDescriptor socket(::socket(AF_UNIX, options.type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) throw PlatformError::posix(errno, "socket");
    // The socket's own mode is what bind gives the file (less the umask): set here, the file is never
    // wider than asked, with no process-wide umask change that other threads would see.
    if (::fchmod(socket.get(), options.mode) != 0)
        throw PlatformError::posix(errno, "fchmod " + path.string());
    const int on = 1;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        throw PlatformError::posix(errno, "SO_PASSCRED");
    }
    if (options.replaceExisting) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && ::unlink(path.c_str()) != 0 &&
            errno != ENOENT) {
            throw PlatformError::posix(errno, path.string());
        }
    }
    if (::bind(socket.get(), asSockaddr(where), sizeof where) != 0)
        throw PlatformError::posix(errno, path.string());
    // Nobody else may change the folder, so the name still is the socket just bound: give it exactly the mode
    // asked (a narrow umask may have taken rights a peer needs to connect).
    if (::fchmodat(AT_FDCWD, path.c_str(), options.mode, 0) != 0)
        throw PlatformError::posix(errno, path.string());
    if (::listen(socket.get(), options.backlog) != 0) throw PlatformError::posix(errno, path.string());
    return socket;
}

FileDescriptor connectLocalSocket(const std::filesystem::path& path, int type, bool nonBlocking) {
    const sockaddr_un where = socketAddress(path.string());
    FileDescriptor socket(::socket(AF_UNIX, type | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
    if (!socket) throw PlatformError::posix(errno, "socket");
    if (::connect(socket.get(), asSockaddr(where), sizeof where) != 0) {
        throw PlatformError::posix(errno, path.string());
    }
    return socket;
}

}  // namespace platform::localsocket

namespace platform::localsocket {

FileDescriptor connectLocalSocket(const std::filesystem::path& path, int type,
                                  std::chrono::milliseconds wait) {
    const sockaddr_un where = socketAddress(path.string());
    FileDescriptor socket(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!socket) throw PlatformError::posix(errno, "socket");
    // A blocking connect waits for room in the backlog, as long as the send time-out allows.
    const timeval limit = asTimeval(wait);
    const timeval none = asTimeval(std::chrono::microseconds::zero());
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        throw PlatformError::posix(errno, "SO_SNDTIMEO");
    }
    if (::connect(socket.get(), asSockaddr(where), sizeof where) != 0) {
        throw PlatformError::posix(errno == EINPROGRESS ? EAGAIN : errno, path.string());
    }
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    const int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        throw PlatformError::posix(errno, "O_NONBLOCK");
    }
    return socket;
}

}  // namespace platform::localsocket
