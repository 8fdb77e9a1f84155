#include "CameraExtensionCommon/CameraContract.h"

std::optional<SupportedVideoCodec> supportedVideoCodec(std::uint32_t rawValue) {
    for (auto codec : {SupportedVideoCodec::nv12, SupportedVideoCodec::bgra}) {
        if (static_cast<std::uint32_t>(codec) == rawValue) return codec;
    }
    return std::nullopt;
}
