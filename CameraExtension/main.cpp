// camera-extension: the virtual camera's program. It publishes the camera through the service host chosen
// below and runs until SIGINT or SIGTERM (`camera-extension --help`).
#include <memory>

#include "CameraExtension/ExtensionEntry.h"
#include "CommandLine/ToolCommandLine.h"
#include "Platform/cmio/socket/SocketServiceHost.h"

namespace {

// Where the provider is published: the one place that picks the transport to the camera's hosts. The
// camera serves its device on a socket of the user's runtime folder.
std::shared_ptr<CMIOExtensionServiceHost> makeServiceHost() {
    return CMIOSocketServiceHost::make();
}

}  // namespace

int main(int argc, char** argv) {
    tool::ToolCommandLine commandLine({
        .name = "camera-extension",
        .purpose =
            "The virtual camera's program: publishes the camera on a socket of the user's runtime folder, "
            "shows its landing image or forwards a producer's frames to every viewer, and runs until Ctrl-C "
            "(SIGINT) or SIGTERM. It takes no options.",
        .synopsis = "",
        .example = "camera-extension &     then: camera-ctl list; camera-viewer --seconds 5",
    });
    if (const auto code = commandLine.parse(argc, argv)) return *code;
    ExtensionEntry::blockStopSignals();
    auto serviceHost = makeServiceHost();
    CMIOSetExtensionServiceHost(serviceHost);
    const int status = ExtensionEntry::run();
    CMIOSetExtensionServiceHost(nullptr);
    return status;
}
