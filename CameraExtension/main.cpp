// camera-extension: the virtual camera's program. It publishes the camera through the service host chosen
// below and runs until SIGINT or SIGTERM (`camera-extension --help`).
#include <memory>

#include "CameraExtension/ExtensionEntry.h"
#include "CommandLine/ToolCommandLine.h"
#include "Platform/cmio/socket/SocketServiceHost.h"
#include "Platform/runtime/Runtime.h"

namespace {

// Where the provider is published: the one place that picks the transport to the camera's hosts. The
// camera serves its device on a socket of the user's runtime folder.
std::shared_ptr<CMIOSocketServiceHost> makeServiceHost() {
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
    int status = 0;
    {
        // Every queue and timer of the camera runs on the thread that serves its sockets: a frame goes from
        // the tick to its viewers on that one thread.
        rt::Runtime runtime{rt::Runtime::mainRunLoop(), serviceHost->loop(), serviceHost->loop()};
        const rt::ScopedRuntime installed(runtime);
        CMIOSetExtensionServiceHost(serviceHost);
        status = ExtensionEntry::run();
        CMIOSetExtensionServiceHost(nullptr);
    }
    return status;
}
