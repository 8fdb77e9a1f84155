#include "Platform/localsocket/ClientExchange.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "Platform/foundation/system/SystemWaits.h"
#include "Platform/localsocket/SocketBinding.h"

namespace platform::localsocket {

FirstReply awaitFirstReply(int socket, ClientClock::time_point deadline) {
    for (;;) {
        pollfd ready{socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, pollTimeoutUntil(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return FirstReply::late;
        char byte;
        const ssize_t got = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got > 0) return FirstReply::came;
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return FirstReply::endedEarly;  // the end, or a reset: nothing was answered
    }
}

bool droppedUnheard(int error) {
    return error == EPIPE || error == ECONNRESET;
}

FileDescriptor connectBefore(const std::filesystem::path& path, int type, ClientClock::time_point deadline) {
    // At least a millisecond: a zero wait would be no limit at all for the connect.
    const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - ClientClock::now()),
                               std::chrono::milliseconds(1));
    return connectLocalSocket(path, type, left);
}

}  // namespace platform::localsocket
