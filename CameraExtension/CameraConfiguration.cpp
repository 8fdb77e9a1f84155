#include "CameraExtension/CameraConfiguration.h"

#include <cstdio>
#include <cstdlib>

namespace {
platform::UUID fixedUUID(const char* text) {
    auto uuid = platform::UUID::fromString(text);
    if (!uuid) {
        std::fprintf(stderr, "Malformed built-in identifier %s.\n", text);
        std::abort();
    }
    return *uuid;
}
}  // namespace

namespace VirtualCameraExtension {

VoveveConfiguration::VoveveConfiguration()
    : cameraStreamUUID_(fixedUUID("F01D9B35-96B2-4E3C-A4A1-9F8B013FB301")),
      sinkStreamUUID_(fixedUUID("F01D9B35-96B2-4E3C-A4A1-9F8B013FB302")) {}

}  // namespace VirtualCameraExtension

namespace CameraFormat {

CMVideoFormatDescriptionRef videoDescription(const Configuration& configuration) {
    return Configuration::makeVideoFormatDescription(rawValue(configuration.codecType()),
                                                     configuration.resolution());
}

CMTime frameDuration(const Configuration& configuration) {
    const auto rate = configuration.frameRate();
    if (rate < INT32_MIN || rate > INT32_MAX) {
        std::fprintf(stderr, "Frame rate %lld does not fit a time scale.\n", static_cast<long long>(rate));
        std::abort();
    }
    return CMTimeMake(1, static_cast<std::int32_t>(rate));
}

CMIOExtensionStreamFormat videoStreamFormat(const Configuration& configuration) {
    const auto duration = frameDuration(configuration);
    return CMIOExtensionStreamFormat{videoDescription(configuration), duration, duration, {}};
}

}  // namespace CameraFormat
