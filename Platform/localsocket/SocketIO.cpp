/*
 * Moves bytes over a local socket together with descriptors and the kernel's stamps, without
 * blocking inside a read or write call. passCredentials chooses what the kernel attaches,
 * receiveFrom unpacks one read into owned values, and sendAll repeats its writes under one
 * deadline, waiting in poll between tries. Nothing is remembered between calls, so a reader that
 * needs stamps must have them switched on first.
 */
#include "Platform/localsocket/SocketIO.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "Platform/foundation/system/SystemWaits.h"

namespace platform::localsocket {
namespace {

// Newer than the C library's headers: the kernel's numbers (Linux 6.5 and later).
constexpr int kPassPidfd = 76;   // SO_PASSPIDFD
constexpr int kScmPidfd = 0x04;  // SCM_PIDFD
constexpr std::size_t kMaxDescriptorsPerRead = 64;

}  // namespace

Received receiveFrom(int socket, void* buffer, std::size_t size, std::size_t maxDescriptors) {
    if (maxDescriptors > kMaxDescriptorsPerRead) maxDescriptors = kMaxDescriptorsPerRead;
    // Big enough for the highest limit, and aligned because the CMSG macros read headers directly
    // from it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int)) +
                                  CMSG_SPACE(sizeof(int) * kMaxDescriptorsPerRead)];
    iovec vector{buffer, size};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    // The kernel is told of the room for this call's limit, not of the whole buffer; what does not
    // fit is cut off and raises MSG_CTRUNC.
    message.msg_controllen = CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int)) +
                             (maxDescriptors > 0 ? CMSG_SPACE(sizeof(int) * maxDescriptors) : 0);
    Received result;
    do {
        result.size = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (result.size < 0 && errno == EINTR);
    if (result.size < 0) {
        result.error = errno;
        return result;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET) continue;
        // CMSG_LEN(0) is the header alone, leaving the payload size: three descriptors give 12
        // bytes, read below at offsets 0, 4 and 8.
        const std::size_t length = header->cmsg_len - CMSG_LEN(0);
        if (header->cmsg_type == SCM_RIGHTS) {
            for (std::size_t i = 0; i + sizeof(int) <= length; i += sizeof(int)) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(header) + i, sizeof fd);
                // Each descriptor gets an owner at once, so dropping the result closes it, also
                // when the read was truncated.
                result.descriptors.emplace_back(fd);
            }
        } else if (header->cmsg_type == SCM_CREDENTIALS && length >= sizeof(ucred)) {
            ucred credentials;
            std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
            result.writer = PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
        } else if (header->cmsg_type == kScmPidfd && length >= sizeof(int)) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
            result.writerPidfd.reset(fd);
        }
    }
    result.truncated = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
    return result;
}

bool sendAll(int socket, std::string_view bytes, std::span<const int> descriptors,
             std::chrono::milliseconds timeout) {
    // Fixed once for the whole call, so a peer that reads a little at a time cannot stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t done = 0;
    bool descriptorsSent = descriptors.empty();
    while (done < bytes.size() || !descriptorsSent) {
        iovec vector{const_cast<char*>(bytes.data()) + done, bytes.size() - done};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        std::vector<char> control;
        if (!descriptorsSent) {
            control.resize(CMSG_SPACE(sizeof(int) * descriptors.size()));
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
            std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
        }
        const ssize_t written = ::sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written >= 0) {
            done += static_cast<std::size_t>(written);
            // Even a short write has carried the control data, so later rounds send bytes only;
            // sending it again would give the peer duplicates.
            descriptorsSent = true;
            continue;
        }
        if (errno == EINTR) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && left.count() > 0) {
            // The result of poll is not needed: after room, a time-out or an interruption the next
            // sendmsg decides, and the deadline ends the loop.
            pollfd ready{socket, POLLOUT, 0};
            ::poll(&ready, 1, pollTimeout(left));
            continue;
        }
        ::shutdown(socket, SHUT_RDWR);
        // Part of the bytes may already be out, so the connection cannot be used for another
        // message.
        return false;
    }
    return true;
}

bool passCredentials(int socket, bool credentials, bool pidfd) {
    const int on = credentials ? 1 : 0;
    const int pidfdOn = pidfd ? 1 : 0;
    const bool credentialsSet = ::setsockopt(socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
    // Always set, also to stop it while credentials go on (a pidfd made for every read costs the kernel a
    // file and the reader a close). A kernel without pidfds refuses; that matters only when one is asked for.
    const bool pidfdSet = ::setsockopt(socket, SOL_SOCKET, kPassPidfd, &pidfdOn, sizeof pidfdOn) == 0;
    return credentialsSet && (pidfdSet || !pidfd);
}

}  // namespace platform::localsocket
