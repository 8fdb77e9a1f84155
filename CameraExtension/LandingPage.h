// The landing image: the picture viewers see while no producer is connected. It is read once from the
// program's resources (a PNG named by the configuration, found beside the executable, in the build tree as
// in the install tree), flattened over black and drawn, stretched to the camera's resolution, into one
// pixel buffer that is never changed afterwards.
// Threading: plain functions; any thread.
// Lifetime: the returned buffer is the caller's; nothing is kept here.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "CameraExtension/CGImage.h"
#include "CameraExtension/DeviceSourceError.h"
#include "CameraExtensionCommon/Configuration.h"
#include "Platform/coremedia/PixelBuffer.h"

namespace LandingPage {

// Pictures larger than this on either side, or with more pixels in all, are refused before decoding.
inline constexpr std::uint32_t maximumSide = 8192;
inline constexpr std::uint64_t maximumPixels = 32ull * 1024 * 1024;

// The folders searched for the picture, in order: the program's own resources (its folder, or
// Contents/Resources of its bundle).
std::vector<std::filesystem::path> resourceFolders();
// "<name>.<extension>" in the first folder that has it.
std::optional<std::filesystem::path> findResource(const CameraExtensionCommon::Configuration& configuration,
                                                  const std::vector<std::filesystem::path>& folders);

// Decodes a PNG into an image whose pixels are blue, green, red, alpha (straight alpha). Throws
// DeviceSourceError::imageLoadingFailed for a file that cannot be read or decoded or is too large.
CGImage loadPNG(const std::filesystem::path& file);

// Draws `image` (blue, green, red, any fourth byte) stretched over the whole of a locked 'BGRA' buffer with
// bilinear filtering; the fourth byte of every written pixel is 255.
void drawStretched(const CGImage& image, std::uint8_t* base, std::size_t width, std::size_t height,
                   std::size_t bytesPerRow);

// The landing buffer for `configuration` in `pixelFormat` ('BGRA'): found in `folders`, loaded, flattened
// (CGImage::resized, the loaded image when that fails), drawn into a new black buffer of the configured
// resolution. Throws DeviceSourceError: landingPageAssetNotFound, imageLoadingFailed,
// acquiringPixelBufferFailed (with the creation status) or acquiringGraphicsContextFailed (a pixel format
// that cannot be drawn into).
CVPixelBufferRef makeBuffer(const CameraExtensionCommon::Configuration& configuration, OSType pixelFormat,
                            const std::vector<std::filesystem::path>& folders = resourceFolders());

}  // namespace LandingPage
