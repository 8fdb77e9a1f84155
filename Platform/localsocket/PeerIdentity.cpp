/*
 * Answers questions about the process that wrote to a local socket, from credentials and a pidfd.
 * The pidfd holds one process, while /proc can only be searched by pid number, so both lookups
 * read /proc first and ask alive() last. Checking first would leave a gap in which the pid could
 * pass to another process. Without a pidfd the answer is false or absent.
 */
#include "Platform/localsocket/PeerIdentity.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>

#include "Platform/foundation/PlatformError.h"

namespace platform::localsocket {

bool PeerIdentity::alive() const {
    if (!pidfd_) return false;
    // Signal 0 delivers nothing; the kernel only checks that the process exists and may be
    // signalled.
    return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), 0, nullptr, 0) == 0;
}

std::optional<std::filesystem::path> PeerIdentity::executable() const {
    if (!pidfd_ || credentials_.pid <= 0) return std::nullopt;
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(credentials_.pid) + "/exe", error);
    // Read by number: only when the pidfd's process still lives was the number still its own.
    if (error || !alive()) return std::nullopt;
    return path;
}

bool PeerIdentity::sharesNamespacesWithThisProcess() const {
    if (!pidfd_ || credentials_.pid <= 0) return false;
    const std::string peer = "/proc/" + std::to_string(credentials_.pid) + "/ns/";
    for (const char* kind : {"pid", "user"}) {
        struct stat theirs {
        }, ours{};
        if (::stat((peer + kind).c_str(), &theirs) != 0) return false;
        if (::stat((std::string("/proc/self/ns/") + kind).c_str(), &ours) != 0) return false;
        // Device and inode together identify a namespace, since stat follows the /proc link to the
        // namespace itself.
        if (theirs.st_dev != ours.st_dev || theirs.st_ino != ours.st_ino) return false;
    }
    // Read by number: only when the pidfd's process still lives was the number still its own.
    return alive();
}

PeerCredentials connectCredentials(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        throw PlatformError::posix(errno, "SO_PEERCRED");
    }
    return {credentials.pid, credentials.uid, credentials.gid};
}

FileDescriptor openPidfd(pid_t pid) {
    if (pid <= 0) return {};
    return FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

}  // namespace platform::localsocket
