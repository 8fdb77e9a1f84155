#include "Platform/workspace/ReceiverSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/localsocket/PeerIdentity.h"
#include "Platform/localsocket/SocketBinding.h"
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

// Connects to the scheme's receiver, waiting for room while a flood of connections fills its backlog;
// an empty descriptor when none listens there or no room came within the offer's own wait.
localsocket::FileDescriptor connectToReceiver(std::string_view scheme) {
    try {
        return localsocket::connectLocalSocket(socketPath(scheme), SOCK_STREAM, handover::kReadyWithin);
    } catch (const PlatformError&) {
        return {};
    }
}

}  // namespace

std::filesystem::path socketPath(std::string_view scheme) {
    return runtimeFolder() / "workspace" / (loweredScheme(scheme) + ".sock");
}

pid_t handToReceiver(std::string_view scheme, const std::string& url) {
    const auto fd = connectToReceiver(scheme);
    const pid_t receiver = fd ? sameUserPeer(fd.get()) : 0;
    if (receiver == 0) return 0;
    return handover::offer(fd.get(), url) == handover::Outcome::taken ? receiver : 0;
}

}  // namespace platform::workspace
