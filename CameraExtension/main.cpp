// camera-extension: the virtual camera's program. It publishes the camera through the service host chosen
// below and runs until SIGINT or SIGTERM.
#include <memory>

#include "CameraExtension/ExtensionEntry.h"
#include "Platform/cmio/socket/SocketServiceHost.h"

namespace {

// Where the provider is published: the one place that picks the transport to the camera's hosts. The
// camera serves its device on a socket of the user's runtime folder.
std::shared_ptr<CMIOExtensionServiceHost> makeServiceHost() {
    return CMIOSocketServiceHost::make();
}

}  // namespace

int main() {
    ExtensionEntry::blockStopSignals();
    auto serviceHost = makeServiceHost();
    CMIOSetExtensionServiceHost(serviceHost);
    const int status = ExtensionEntry::run();
    CMIOSetExtensionServiceHost(nullptr);
    return status;
}
