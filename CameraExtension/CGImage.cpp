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
