// TestPattern: the moving '420v' picture the test-pattern producer sends, with its frame counter drawn
// into it as a row of blocks (8 marker bits, then 32 counter bits, most significant first), so a viewer
// or a test can tell producer frames from the camera's landing image and read which frame it got, and a
// checksum of the visible pixels to check that a frame arrived unchanged.
// Threading: plain functions; a buffer is drawn or read by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>

#include "Platform/coremedia/PixelBuffer.h"

namespace TestPattern {

// Draws frame `index` into a '420v' buffer (locks and unlocks it).
void draw(CVPixelBuffer& buffer, std::uint32_t index);
// The frame counter of a buffer that shows the pattern; absent for any other picture.
std::optional<std::uint32_t> frameIndex(CVPixelBuffer& buffer);
// FNV-1a over the visible bytes of every plane (row padding left out).
std::uint64_t checksum(CVPixelBuffer& buffer);
// The checksum frame `index` has at this size.
std::uint64_t expectedChecksum(std::size_t width, std::size_t height, std::uint32_t index);

}  // namespace TestPattern
