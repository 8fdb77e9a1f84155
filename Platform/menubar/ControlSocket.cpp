#include "Platform/menubar/ControlSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/system/SystemWaits.h"
#include "Platform/localsocket/PeerIdentity.h"
#include "Platform/localsocket/SocketBinding.h"
#include "Platform/xpc/XPCEndpoint.h"

namespace menubar::control {

using platform::PlatformError;

std::optional<std::string> nameRefusal(const std::string& name) {
    return platform::xpcendpoint::serviceNameRefusal(name);
}

std::filesystem::path socketPath(const std::string& name) {
    if (auto refusal = nameRefusal(name)) throw PlatformError::posix(EINVAL, *refusal);
    return platform::runtimeFolder() / "menubar" / (name + ".sock");
}

namespace {

bool transfer(int socket, char* data, std::size_t size, bool sending) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = sending ? ::send(socket, data + done, size - done, MSG_NOSIGNAL)
                                  : ::recv(socket, data + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // peer gone, or the socket's time limit ran out
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string frame(const std::string& payload) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    return std::string{static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                       static_cast<char>((size >> 16) & 0xFF), static_cast<char>((size >> 24) & 0xFF)} +
           payload;
}

bool writeFrame(int socket, const std::string& payload) {
    std::string bytes = frame(payload);
    return transfer(socket, bytes.data(), bytes.size(), true);
}

std::optional<std::string> readFrame(int socket, std::size_t maxBytes) {
    unsigned char header[4];
    if (!transfer(socket, reinterpret_cast<char*>(header), sizeof header, false)) return std::nullopt;
    const std::uint32_t size =
        header[0] | (header[1] << 8) | (header[2] << 16) | (static_cast<std::uint32_t>(header[3]) << 24);
    if (size > maxBytes) return std::nullopt;
    std::string payload(size, '\0');
    if (!transfer(socket, payload.data(), payload.size(), false)) return std::nullopt;
    return payload;
}

std::string sendRequest(const std::string& name, const std::string& request,
                        std::chrono::milliseconds timeout) {
    if (request.size() > kMaxRequestBytes) throw PlatformError::posix(EMSGSIZE, "request too long");
    const auto socket = platform::localsocket::connectLocalSocket(socketPath(name), SOCK_STREAM, false);
    const auto peer = platform::localsocket::connectCredentials(socket.get());
    if (peer.uid != ::getuid()) throw PlatformError::posix(EPERM, "the socket's owner is another user");
    const timeval limit = platform::asTimeval(timeout);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (!writeFrame(socket.get(), request)) throw PlatformError::posix(EPIPE, "sending the request failed");
    auto reply = readFrame(socket.get(), kMaxReplyBytes);
    if (!reply) throw PlatformError::posix(EPROTO, "no reply");
    return *reply;
}

}  // namespace menubar::control
