// CGImage: a decoded picture in memory, four 8-bit channels a pixel in the order its owner says (the
// conversion and drawing operations take that order as an argument). Rows may be padded.
// Threading: an immutable value once made; any thread may read it.
// Lifetime: owns its pixels; copies are deep, moves leave an empty image behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CVPixelBuffer;

class CGImage {
  public:
    class ColorChannelMap;
    class ConversionError;
    class ARGBToYpCbCrConversionInfo;
    // The failures of redrawing (resized); plain cases without messages or domain.
    enum class Error { acquiringGraphicsContextFailed, makingImageFailed };

    CGImage() = default;
    // `pixels` holds `height` rows of `bytesPerRow` bytes; throws std::invalid_argument when the sizes do
    // not fit together (a row shorter than width * 4 bytes, too few bytes, an empty side).
    CGImage(std::size_t width, std::size_t height, std::size_t bytesPerRow, std::vector<std::uint8_t> pixels);

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    bool empty() const { return pixels_.empty(); }
    const std::uint8_t* data() const { return pixels_.data(); }
    const std::uint8_t* row(std::size_t y) const { return pixels_.data() + y * bytesPerRow_; }

    // Converts this image into a bi-planar 4:2:0 buffer (plane 0 luma, plane 1 interleaved Cb/Cr) with the
    // BT.709 matrix: video range for '420v'. The destination must be at least as large as the image; its
    // base address is locked for the conversion and unlocked again whatever happens.
    // Throws CGImage::ConversionError.
    void convertedFromRGBA888To420Yp8_CbCr8(CVPixelBuffer& using420Yp8_CbCr8Buffer,
                                            const ColorChannelMap& colorChannels) const;

    // Redraws this image, whose fourth byte of each pixel is its alpha (straight, not premultiplied), into
    // an opaque image of the same size: every colour byte flattened over black, the fourth byte 255.
    // Throws CGImage::Error::makingImageFailed for an empty image.
    CGImage resized() const;

  private:
    std::size_t width_ = 0;
    std::size_t height_ = 0;
    std::size_t bytesPerRow_ = 0;
    std::vector<std::uint8_t> pixels_;
};
