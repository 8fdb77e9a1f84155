#include "CameraExtension/CGImage.h"

#include <stdexcept>
#include <utility>

CGImage::CGImage(std::size_t width, std::size_t height, std::size_t bytesPerRow,
                 std::vector<std::uint8_t> pixels)
    : width_(width), height_(height), bytesPerRow_(bytesPerRow), pixels_(std::move(pixels)) {
    if (width == 0 || height == 0) throw std::invalid_argument("An image needs at least one pixel.");
    if (bytesPerRow / 4 < width) throw std::invalid_argument("Rows are shorter than the image is wide.");
    if (pixels_.size() / bytesPerRow < height) throw std::invalid_argument("Too few bytes for the image.");
}

CGImage CGImage::resized() const {
    if (empty()) throw Error::makingImageFailed;
    std::vector<std::uint8_t> opaque(width_ * 4 * height_);
    for (std::size_t y = 0; y < height_; ++y) {
        const std::uint8_t* in = row(y);
        std::uint8_t* out = opaque.data() + y * width_ * 4;
        for (std::size_t x = 0; x < width_ * 4; x += 4) {
            const unsigned alpha = in[x + 3];
            // Over black: colour x alpha / 255, rounded to nearest.
            for (std::size_t c = 0; c < 3; ++c)
                out[x + c] = static_cast<std::uint8_t>((in[x + c] * alpha + 127) / 255);
            out[x + 3] = 255;
        }
    }
    return CGImage(width_, height_, width_ * 4, std::move(opaque));
}
