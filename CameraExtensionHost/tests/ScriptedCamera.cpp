// scripted-camera DEVICE-UUID SOURCE-STREAM-NAME VALUE-JSON [SINK-STREAM-NAME refuse-writes]: a camera for
// the multi-process tests that serves one device on its socket in the camera folder, as the camera program
// does, and answers every custom property of its source stream ('scpi', 'logg', 'dgrp') with the given
// value, whatever its kind; with a sink stream name and "refuse-writes", its sink stream has that name and
// every property write to its source stream fails. It stands for any process of the user that serves a
// socket there. Runs until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "CameraExtensionCommon/Property.h"
#include "Platform/cmio/socket/SocketServiceHost.h"
#include "Platform/cmio/testing/FakeCamera.h"

using CameraExtensionCommon::Property;

int main(int argc, char** argv) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    const bool refuseWrites = argc == 6 && std::string(argv[5]) == "refuse-writes";
    if (argc != 4 && !refuseWrites) {
        std::fprintf(stderr,
                     "usage: scripted-camera DEVICE-UUID SOURCE-STREAM-NAME VALUE-JSON "
                     "[SINK-STREAM-NAME refuse-writes]\n");
        return 2;
    }
    const auto uuid = platform::UUID::fromString(argv[1]);
    const auto json = nlohmann::json::parse(argv[3], nullptr, false);
    if (!uuid || json.is_discarded()) {
        std::fprintf(stderr, "scripted-camera: a device identity and a JSON value are needed\n");
        return 2;
    }
    const auto value = platform::PlistValue::fromJson(json);
    FakeCamera::Options options;
    options.deviceUUID = *uuid;
    options.sourceStreamName = argv[2];
    if (refuseWrites) options.sinkStreamName = argv[4];
    for (const auto& property : Property::allCases()) options.sourceProperties.insert(property.property());
    FakeCamera camera(options);
    for (const auto& property : options.sourceProperties)
        camera.sourceStreamSource->setValue(property, value);
    if (refuseWrites) camera.sourceStreamSource->failWrites(platform::PlatformError("scripted-camera", 1));
    const auto service = CMIOSocketServiceHost::make();
    service->publish(camera.provider);
    std::printf("serving\n");
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop, &received);
    return 0;
}
