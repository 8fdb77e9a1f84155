// The camera contract's small types, shared by the camera extension and every host: the pixel formats a
// camera may use, how log lines travel from the extension to its host, and the fixed log texts.
// Threading: plain values and constants.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "Platform/coremedia/MediaTypes.h"

// The pixel formats of the camera contract, by their four-character codes.
enum class SupportedVideoCodec : std::uint32_t {
    nv12 = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,  // '420v', 875704438
    bgra = kCVPixelFormatType_32BGRA,                        // 'BGRA', 1111970369
};

// The codec with this raw value; absent for any other value.
std::optional<SupportedVideoCodec> supportedVideoCodec(std::uint32_t rawValue);
inline std::uint32_t rawValue(SupportedVideoCodec codec) {
    return static_cast<std::uint32_t>(codec);
}

// How log lines reach the host: pushed in batches by the extension, or pulled one by one by the host.
enum class LogCollectionMode { push, pull };

namespace LogConstants {
// The answer of a pull on 'logg' while the extension's log is not in pull mode.
inline constexpr std::string_view unsupportedLogCollectionModeMessage =
    "<Pull collection mode not supported by configuration.>";
// The answer of a pull on 'logg' when no line waits.
inline constexpr std::string_view noLogMessagesAvailableMessage = "";
// The extension's line when the frame path gives up waiting for a producer buffer.
inline constexpr std::string_view bufferRetriesFailed = "No buffer, giving up retries.";
}  // namespace LogConstants
