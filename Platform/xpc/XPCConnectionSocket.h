// XPCConnection::Socket: the socket of a connection, shared by the threads that write to it and the socket
// thread that reads it; closed when the last holder lets go. Internal to the connection's sources.
// Threading: write() from any thread (one writer at a time); shutdown() from any thread.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "Platform/xpc/XPCConnection.h"

namespace platform {

inline constexpr auto kXPCWriteTimeout = std::chrono::seconds(10);

// The socket of a connection, shared by the threads that write to it; closed when the last holder lets go.
struct XPCConnection::Socket {
    explicit Socket(xpcendpoint::FileDescriptor fd) : fd(std::move(fd)) {}
    xpcendpoint::FileDescriptor fd;
    std::mutex writeMutex;

    // Writes all of `bytes`, waiting (bounded) while the peer does not read. False when the socket failed;
    // it is then shut down, so its reader sees the end.
    bool write(const std::string& bytes) {
        std::lock_guard lock(writeMutex);
        std::size_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + kXPCWriteTimeout;
        while (done < bytes.size()) {
            const ssize_t written = ::send(fd.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (written > 0) {
                done += static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR) continue;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (written < 0 && errno == EAGAIN && left.count() > 0) {
                pollfd ready{fd.get(), POLLOUT, 0};
                ::poll(&ready, 1, static_cast<int>(left.count()));
                continue;
            }
            shutdown();
            return false;
        }
        return true;
    }
    void shutdown() { ::shutdown(fd.get(), SHUT_RDWR); }
};

}  // namespace platform
