// XPCConnection::Socket: the socket of a connection, shared by the threads that write to it and the socket
// thread that reads it; closed when the last holder lets go. Internal to the connection's sources.
// Threading: write() from any thread (one writer at a time); shutdown() from any thread.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <string>

#include "Platform/localsocket/SocketIO.h"
#include "Platform/xpc/XPCConnection.h"

namespace platform {

inline constexpr auto kXPCWriteTimeout = std::chrono::milliseconds(10'000);

// The socket of a connection, shared by the threads that write to it; closed when the last holder lets go.
struct XPCConnection::Socket {
    explicit Socket(localsocket::FileDescriptor fd) : fd(std::move(fd)) {}
    localsocket::FileDescriptor fd;
    std::mutex writeMutex;

    // Writes all of `bytes`, waiting (bounded) while the peer does not read. False when the socket failed;
    // it is then shut down, so its reader sees the end.
    bool write(const std::string& bytes) {
        std::lock_guard lock(writeMutex);
        return localsocket::sendAll(fd.get(), bytes, {}, kXPCWriteTimeout);
    }
    void shutdown() { ::shutdown(fd.get(), SHUT_RDWR); }
};

}  // namespace platform
