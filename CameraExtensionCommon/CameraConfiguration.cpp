#include "CameraExtensionCommon/CameraConfiguration.h"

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
