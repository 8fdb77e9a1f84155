/*
 * Frames messages for the control socket and runs the client's side of an exchange. sendRequest
 * checks the size and the name, then lets the retry helper make tries, each on a new connection:
 * check the peer's user, write the request, wait for the first sign of a reply, read it. A try
 * ends in one of three ways: a reply, an absent value when the connection ended unheard, or an
 * exception. The socket calls block, so their time limits are set from the deadline before writing
 * and again before reading.
 */
#include "Platform/menubar/ControlSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/system/SystemWaits.h"
#include "Platform/localsocket/ClientExchange.h"
#include "Platform/localsocket/PeerIdentity.h"
#include "Platform/localsocket/SocketBinding.h"
#include "Platform/xpc/XPCEndpoint.h"

namespace menubar::control {

using platform::PlatformError;

// Control names follow the rule for XPC service names, so the two cannot drift apart.
std::optional<std::string> nameRefusal(const std::string& name) {
    return platform::xpcendpoint::serviceNameRefusal(name);
}

std::filesystem::path socketPath(const std::string& name) {
    // The name is checked before it becomes part of a path, so a refused one never reaches the
    // file system.
    if (auto refusal = nameRefusal(name)) throw PlatformError::posix(EINVAL, *refusal);
    return platform::runtimeFolder() / "menubar" / (name + ".sock");
}

namespace {

// Moves exactly `size` bytes, looping because one call may move fewer. A size of 0 succeeds
// without a call, which lets empty payloads through. On a failed send errno is left for the
// caller, and exchange reads it.
bool transfer(int socket, char* data, std::size_t size, bool sending) {
    std::size_t done = 0;
    while (done < size) {
        // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which by
        // default ends the process.
        const ssize_t n = sending ? ::send(socket, data + done, size - done, MSG_NOSIGNAL)
                                  : ::recv(socket, data + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // peer gone, or the socket's time limit ran out
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The waits of a blocking exchange: what is left until `deadline` (at least a millisecond, as none would
// be no limit).
void limitWaits(int socket, std::chrono::steady_clock::time_point deadline) {
    // With the deadline 5 ms past, the difference is -5000 microseconds and is raised to 1000; a
    // zero timeval would switch the limit off.
    const auto left =
        std::max(std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now()),
                 std::chrono::microseconds(1000));
    const timeval limit = platform::asTimeval(left);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

}  // namespace

// A payload of 300 bytes (hex 12C) gets the header 2C 01 00 00. The braces build the string from
// four chars, so zero bytes are kept.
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
    // This comes before the allocation, so a peer's length field cannot make the string larger
    // than `maxBytes`.
    if (size > maxBytes) return std::nullopt;
    std::string payload(size, '\0');
    if (!transfer(socket, payload.data(), payload.size(), false)) return std::nullopt;
    return payload;
}

namespace {

namespace ls = platform::localsocket;

// One try of the exchange on a new connection: the reply, or absent when the connection ended before it
// (the listener dropped it unheard). Throws PlatformError for a peer of another user, a failed write or a
// reply that is late or unreadable.
std::optional<std::string> exchange(ls::FileDescriptor socket, const std::string& request,
                                    ls::ClientClock::time_point deadline) {
    const auto peer = ls::connectCredentials(socket.get());
    // The user is compared before anything is written, so the request never goes to another user's
    // program.
    if (peer.uid != ::getuid()) throw PlatformError::posix(EPERM, "the socket's owner is another user");
    const int flags = ::fcntl(socket.get(), F_GETFL);
    // The socket must block here: transfer takes EAGAIN for a failure, and the limits set below
    // only matter to blocking calls.
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw PlatformError::posix(errno, "O_NONBLOCK");
    limitWaits(socket.get(), deadline);
    if (!writeFrame(socket.get(), request)) {
        // errno still comes from the failed send, so no call that may change it belongs between
        // the write and this test.
        if (ls::droppedUnheard(errno)) return std::nullopt;
        throw PlatformError::posix(EPIPE, "sending the request failed");
    }
    switch (ls::awaitFirstReply(socket.get(), deadline)) {
        case ls::FirstReply::came:
            break;
        case ls::FirstReply::endedEarly:
            return std::nullopt;
        case ls::FirstReply::late:
            throw PlatformError::posix(ETIMEDOUT, "no reply in time");
    }
    // Writing and waiting have used up time, so the limits shrink to what is left.
    limitWaits(socket.get(), deadline);
    auto reply = readFrame(socket.get(), kMaxReplyBytes);
    // Once a reply has begun, the request was heard. A broken reply therefore throws and is not
    // returned as absent, which stands for a request that was dropped unheard.
    if (!reply) throw PlatformError::posix(EPROTO, "no reply");
    return reply;
}

}  // namespace

std::string sendRequest(const std::string& name, const std::string& request,
                        std::chrono::milliseconds timeout) {
    if (request.size() > kMaxRequestBytes) throw PlatformError::posix(EMSGSIZE, "request too long");
    const auto path = socketPath(name);
    const auto deadline = ls::ClientClock::now() + timeout;
    // Each try connects anew, as a connection carries one exchange. The inner deadline is the one
    // the helper hands to that try, and it hides the outer one.
    auto reply = ls::exchangeWithRetry(deadline, [&](ls::ClientClock::time_point deadline) {
        return exchange(ls::connectBefore(path, SOCK_STREAM, deadline), request, deadline);
    });
    if (!reply) throw PlatformError::posix(EPIPE, "the program closed the connection before answering");
    return *reply;
}

}  // namespace menubar::control
