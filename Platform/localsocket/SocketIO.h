// SocketIO: one read from a local socket with what the kernel hands along: the descriptors the peer
// passed (SCM_RIGHTS), the credentials the kernel stamped on the bytes (SCM_CREDENTIALS, when the socket
// passes credentials) and a pidfd of their writer (SCM_PIDFD, when asked for). With credentials passed, one
// read of a stream never joins bytes of two writers, so every read has exactly one writer.
// And the one bounded write: all bytes, waiting a bounded time for a peer that does not read.
// Threading: plain functions, any thread (one reader and one writer of a socket at a time).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Platform/localsocket/FileDescriptor.h"
#include "Platform/localsocket/PeerIdentity.h"

namespace platform::localsocket {

struct Received {
    // Bytes read: > 0 data, 0 the peer's end, < 0 an error (errno is kept in `error`; EAGAIN: nothing now).
    ssize_t size = 0;
    int error = 0;
    bool truncated = false;  // a message or its descriptors did not fit (the peer must be dropped)
    std::vector<FileDescriptor> descriptors;
    std::optional<PeerCredentials> writer;  // the kernel's stamp on these bytes
    FileDescriptor writerPidfd;             // SCM_PIDFD, when the socket asked for it
};

// Reads at most `size` bytes without blocking; accepts up to `maxDescriptors` passed descriptors.
Received receiveFrom(int socket, void* buffer, std::size_t size, std::size_t maxDescriptors = 0);

// Writes all of `bytes` to a non-blocking socket (descriptors passed along the first byte), waiting for
// room at most `timeout` in all. False when the socket failed or the time ran out; the socket is then shut
// down, so its reader sees the end.
bool sendAll(int socket, std::string_view bytes, std::span<const int> descriptors,
             std::chrono::milliseconds timeout);

// Asks the kernel to stamp every read of `socket` with its writer's credentials (and a pidfd when `pidfd`),
// or stops asking (either). Returns false when the kernel refused what was asked (a pidfd from a kernel
// without SCM_PIDFD).
bool passCredentials(int socket, bool credentials, bool pidfd);

}  // namespace platform::localsocket
