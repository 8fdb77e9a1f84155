#include "Platform/workspace/ReceiverSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/localsocket/ClientExchange.h"
#include "Platform/localsocket/PeerIdentity.h"
#include "Platform/workspace/HandOver.h"
#include "Platform/workspace/UrlRules.h"

namespace platform::workspace {

namespace {

// The peer's process when it runs as this user, else 0.
pid_t sameUserPeer(int fd) {
    try {
        const auto credentials = localsocket::connectCredentials(fd);
        return credentials.uid == ::getuid() ? credentials.pid : 0;
    } catch (const PlatformError&) {
        return 0;
    }
}

}  // namespace

std::filesystem::path socketPath(std::string_view scheme) {
    return runtimeFolder() / "workspace" / (loweredScheme(scheme) + ".sock");
}

pid_t handToReceiver(std::string_view scheme, const std::string& url) {
    namespace ls = localsocket;
    const auto path = socketPath(scheme);
    // One deadline for the receiver's answer, the wait for room in a flooded backlog and a second offer
    // after a connection dropped unheard included.
    const auto readyBy = ls::ClientClock::now() + handover::kReadyWithin;
    const auto receiver = ls::exchangeWithRetry(readyBy, [&](ls::ClientClock::time_point deadline) {
        ls::FileDescriptor fd;
        try {
            fd = ls::connectBefore(path, SOCK_STREAM, deadline);
        } catch (const PlatformError&) {
            return std::optional<pid_t>(0);  // none listens there, or no room came in time
        }
        const pid_t peer = sameUserPeer(fd.get());
        if (peer == 0) return std::optional<pid_t>(0);
        switch (handover::offer(fd.get(), url, deadline)) {
            case handover::Outcome::taken:
                return std::optional<pid_t>(peer);
            case handover::Outcome::withdrawn:
                break;
            case handover::Outcome::droppedUnheard:
                return std::optional<pid_t>();
        }
        return std::optional<pid_t>(0);
    });
    return receiver.value_or(0);
}

}  // namespace platform::workspace
