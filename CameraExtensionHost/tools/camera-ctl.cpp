// camera-ctl: looks at the running virtual camera from the command line (`camera-ctl --help`): the cameras
// running, the processes watching ('scpi'), the disconnect grace period ('dgrp'), the camera's log ('logg').
#include <cstdio>
#include <fstream>
#include <thread>

#include "CameraExtensionCommon/CameraConfiguration.h"
#include "CameraExtensionCommon/Property.h"
#include "CameraExtensionHost/CMIOObjectAccess.h"
#include "CameraExtensionHost/StreamingClientsListener.h"
#include "CameraExtensionHost/tools/ToolSupport.h"
#include "CommandLine/ToolCommandLine.h"
#include "Platform/cmio/socket/SocketHostBackend.h"
#include "Platform/coremedia/MediaTypes.h"
#include "Platform/foundation/EscapedText.h"

using CameraExtensionCommon::Property;

namespace {

// What the camera or another process named, safe to print.
std::string shown(const std::optional<std::string>& text) {
    return text ? platform::escapeControlCharacters(*text) : "?";
}

std::string processName(std::int32_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "?" : platform::escapeControlCharacters(name);
}

int run(const std::string& command, double waitSeconds, std::optional<double> graceSeconds, bool follow) {
    ToolSupport::handleStopSignals();
    const VirtualCameraExtension::VoveveConfiguration configuration;
    ScopedCMIOHostBackend host(CMIOSocketHostBackend::make());

    if (command == "list") {
        const auto owned = CMIOObject::objectIDs(kCMIOObjectSystemObject, kCMIOObjectPropertyOwnedObjects);
        int count = 0;
        for (const auto object : owned.value_or(std::vector<CMIOObjectID>{})) {
            const auto uid = CMIOObject::stringProperty(object, kCMIODevicePropertyDeviceUID);
            if (!uid) continue;
            ++count;
            std::printf("%s  %s\n", platform::escapeControlCharacters(*uid).c_str(),
                        shown(CMIOObject::stringProperty(object, kCMIOObjectPropertyName)).c_str());
            for (const auto stream : CMIOObject::objectIDs(object, kCMIODevicePropertyStreams)
                                         .value_or(std::vector<CMIOObjectID>{})) {
                std::printf("    stream %s\n",
                            shown(CMIOObject::stringProperty(stream, kCMIOObjectPropertyName)).c_str());
            }
        }
        if (count == 0) {
            const auto why = ToolSupport::noCamera();
            std::printf("%s\n", why.c_str());
            return why == "no camera is running" ? 0 : 1;
        }
        return 0;
    }

    const auto camera =
        ToolSupport::findCamera(configuration.deviceUUID(), configuration.sourceStreamName(),
                                std::chrono::milliseconds(static_cast<int>(waitSeconds * 1000)));
    if (!camera) {
        std::fprintf(stderr, "camera-ctl: %s\n", ToolSupport::noCamera().c_str());
        return 1;
    }
    if (command == "clients") {
        const auto text =
            CMIOObject::stringProperty(camera->stream, Property::streamingClients.selectorName());
        if (!text) {
            std::fprintf(stderr, "camera-ctl: cannot read the viewers\n");
            return 1;
        }
        const auto pids = parseStreamingClients(*text);
        if (pids.empty()) std::printf("nobody is watching\n");
        for (const auto pid : pids) std::printf("%d  %s\n", pid, processName(pid).c_str());
        return 0;
    }
    if (command == "grace") {
        const auto selector = Property::disconnectGracePeriod.selectorName();
        if (graceSeconds) {
            const OSStatus status = CMIOObject::setNumberProperty(camera->stream, *graceSeconds, selector);
            if (status != 0) {
                std::fprintf(stderr, "camera-ctl: the camera refused the grace period (%s)\n",
                             statusText(status).c_str());
                return 1;
            }
        }
        const auto seconds = CMIOObject::numberProperty(camera->stream, selector);
        if (!seconds) {
            std::fprintf(stderr, "camera-ctl: cannot read the grace period\n");
            return 1;
        }
        std::printf("%g s\n", *seconds);
        return 0;
    }
    if (command == "log") {
        if (!follow) {
            const auto text = CMIOObject::stringProperty(camera->stream, Property::log.selectorName());
            if (!text) {
                std::fprintf(stderr, "camera-ctl: cannot read the log\n");
                return 1;
            }
            std::string rest = *text;
            for (std::size_t at; (at = rest.find(Property::logMessagesSeparator)) != std::string::npos;) {
                std::printf("%s\n", platform::escapeControlCharacters(rest.substr(0, at)).c_str());
                rest.erase(0, at + Property::logMessagesSeparator.size());
            }
            if (!rest.empty()) std::printf("%s\n", platform::escapeControlCharacters(rest).c_str());
            return 0;
        }
        LogListener listener(camera->stream, [](const std::string& line) {
            std::printf("%s\n", platform::escapeControlCharacters(line).c_str());
            std::fflush(stdout);
        });
        while (!ToolSupport::stopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 0;
    }
    return tool::kMisuse;  // every command is one of the above
}

}  // namespace

int main(int argc, char** argv) {
    tool::ToolCommandLine commandLine({
        .name = "camera-ctl",
        .purpose = "Looks at the running virtual camera: the cameras and their streams, who watches, the "
                   "disconnect grace period, the camera's log.",
        .synopsis = "[--wait S] list | clients | grace [SECONDS] | log [--follow]",
        .example = "camera-ctl list          the cameras running, with their streams\n"
                   "camera-ctl grace 5       the camera keeps running 5 seconds after its last viewer left\n"
                   "camera-ctl log --follow  every new line of the camera's log until Ctrl-C",
    });
    auto& app = commandLine.app();
    double waitSeconds = 0;
    app.add_option("--wait", waitSeconds,
                   "How long to wait for the camera to come up, in seconds (default 0)")
        ->check(tool::within(0, 3600));
    app.require_subcommand(1);
    app.fallthrough();
    app.add_subcommand("list", "The cameras running, with their streams");
    app.add_subcommand("clients", "The processes watching the camera ('scpi')");
    auto* grace =
        app.add_subcommand("grace", "Reads the disconnect grace period ('dgrp'), or sets it to SECONDS");
    double graceSeconds = 0;
    auto* graceValue =
        grace->add_option("SECONDS", graceSeconds, "The new grace period, in seconds (at most a day)")
            ->check(tool::within(0, 86400));
    auto* log = app.add_subcommand("log", "The camera's latest log batch ('logg')");
    bool follow = false;
    log->add_flag("--follow", follow, "Prints every new line of the camera's log until Ctrl-C");
    if (const auto code = commandLine.parse(argc, argv)) return *code;
    const std::string command = app.get_subcommands().front()->get_name();
    return tool::runGuarded(commandLine.name(), [&] {
        return run(command, waitSeconds, graceValue->count() > 0 ? std::optional(graceSeconds) : std::nullopt,
                   follow);
    });
}
