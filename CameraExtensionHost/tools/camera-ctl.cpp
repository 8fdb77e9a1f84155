// camera-ctl: looks at the running virtual camera from the command line.
//   camera-ctl list                 the cameras running, with their streams
//   camera-ctl clients              the processes watching ('scpi')
//   camera-ctl grace [SECONDS]      reads, or writes, the disconnect grace period ('dgrp')
//   camera-ctl log [--follow]       the camera's latest log batch ('logg'), or every new line until Ctrl-C
#include <cstdio>
#include <fstream>
#include <thread>

#include "CameraExtensionCommon/CameraConfiguration.h"
#include "CameraExtensionCommon/Property.h"
#include "CameraExtensionHost/CMIOObjectAccess.h"
#include "CameraExtensionHost/StreamingClientsListener.h"
#include "CameraExtensionHost/tools/ToolSupport.h"
#include "Platform/cmio/socket/SocketHostBackend.h"
#include "Platform/foundation/EscapedText.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: camera-ctl list | clients | grace [SECONDS] | log [--follow]\n");
    return 2;
}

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

}  // namespace

int main(int argc, char** argv) {
    ToolSupport::handleStopSignals();
    const VirtualCameraExtension::VoveveConfiguration configuration;
    ToolSupport::Options options;
    try {
        options = ToolSupport::parse(argc, argv, {"wait"});
    } catch (const std::exception&) {
        return usage();
    }
    if (options.words.empty()) return usage();
    const std::string command = options.words[0];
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
        if (count == 0) std::printf("no camera is running\n");
        return 0;
    }

    const auto camera = ToolSupport::findCamera(
        configuration.deviceUUID(), configuration.sourceStreamName(),
        std::chrono::milliseconds(static_cast<int>(options.number("wait", 0) * 1000)));
    if (!camera) {
        std::fprintf(stderr, "camera-ctl: no camera is running\n");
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
        if (options.words.size() > 1) {
            double seconds = 0;
            try {
                seconds = std::stod(options.words[1]);
            } catch (const std::exception&) {
                return usage();
            }
            const OSStatus status = CMIOObject::setNumberProperty(camera->stream, seconds, selector);
            if (status != 0) {
                std::fprintf(stderr, "camera-ctl: the camera refused the grace period (%d)\n", status);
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
        if (!options.has("follow")) {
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
    return usage();
}
