#include "CameraExtension/CameraFormat.h"

#include <cstdio>
#include <cstdlib>

using CameraExtensionCommon::Configuration;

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
