/*
 * Draws a numbered test picture, reads the number back, and computes checksums for comparing
 * frames. draw and frameIndex share blockSize and bitAt's bit order, so a change to the block
 * layout must be made on both sides. expectedChecksum draws the same frame into a scratch buffer
 * and runs the same checksum over it, so sender and checker need to agree only on size and index.
 */
#include "CameraExtensionHost/tools/TestPattern.h"

#include <algorithm>

namespace TestPattern {
namespace {

constexpr std::uint32_t kMarker = 0xA5;
constexpr int kBits = 40;  // marker and counter

// At 1280x720 a block is min(32, 720, 24) = 24 pixels and the row takes 960. The minimum of 2 can
// make the row wider than the picture: 60 pixels wide would need 80. draw then cuts the row off
// and frameIndex refuses the buffer.
std::size_t blockSize(std::size_t width, std::size_t height) {
    return std::max<std::size_t>(2, std::min<std::size_t>(width / kBits, std::min<std::size_t>(height, 24)));
}

// Bits 0 to 7 are the marker; bit 8 is the counter's bit 31 and bit 39 its bit 0.
bool bitAt(std::uint32_t index, int bit) {
    if (bit < 8) return (kMarker >> (7 - bit)) & 1;
    return (index >> (31 - (bit - 8))) & 1;
}

// Unlocks on every return path with the flags used for locking, which must match. It holds a
// reference, so the buffer must outlive it.
struct Locked {
    explicit Locked(CVPixelBuffer& buffer, std::uint32_t flags) : buffer(buffer), flags(flags) {
        buffer.lockBaseAddress(flags);
    }
    ~Locked() { buffer.unlockBaseAddress(flags); }
    CVPixelBuffer& buffer;
    std::uint32_t flags;
};

}  // namespace

void draw(CVPixelBuffer& buffer, std::uint32_t index) {
    if (buffer.pixelFormatType() != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) return;
    Locked locked(buffer, 0);
    const std::size_t width = buffer.width(), height = buffer.height();
    std::uint8_t* luma = buffer.baseAddressOfPlane(0);
    const std::size_t lumaRow = buffer.bytesPerRowOfPlane(0);
    const std::size_t block = blockSize(width, height);
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = luma + y * lumaRow;
        for (std::size_t x = 0; x < width; ++x) {
            if (y < block && x < block * kBits) {
                row[x] = bitAt(index, static_cast<int>(x / block)) ? 235 : 16;
            } else {
                // The diagonal ramp moves four levels per frame and stays within 16 to 235: x 0, y
                // 100, index 10 gives 16 + 140 = 156.
                row[x] = static_cast<std::uint8_t>(16 + (x + y + 4 * static_cast<std::size_t>(index)) % 220);
            }
        }
    }
    std::uint8_t* chroma = buffer.baseAddressOfPlane(1);
    const std::size_t chromaRow = buffer.bytesPerRowOfPlane(1);
    for (std::size_t y = 0; y < buffer.heightOfPlane(1); ++y) {
        std::uint8_t* row = chroma + y * chromaRow;
        for (std::size_t x = 0; x < buffer.widthOfPlane(1); ++x) {
            // Cb changes with the frame and Cr only with the row; both stay within 64 to 191.
            row[2 * x] = static_cast<std::uint8_t>(64 + (x / 4 + index) % 128);
            row[2 * x + 1] = static_cast<std::uint8_t>(64 + (y / 4) % 128);
        }
    }
}

std::optional<std::uint32_t> frameIndex(CVPixelBuffer& buffer) {
    if (buffer.pixelFormatType() != kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) return std::nullopt;
    Locked locked(buffer, kCVPixelBufferLock_ReadOnly);
    const std::size_t block = blockSize(buffer.width(), buffer.height());
    if (block * kBits > buffer.width()) return std::nullopt;
    // Samples the middle of each block, away from edges that scaling or compression may blur: with
    // 24-pixel blocks, row 12 and columns 12, 36, 60.
    const std::uint8_t* row = buffer.baseAddressOfPlane(0) + (block / 2) * buffer.bytesPerRowOfPlane(0);
    std::uint32_t marker = 0, index = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const std::uint8_t value = row[static_cast<std::size_t>(bit) * block + block / 2];
        if (value > 40 && value < 210) return std::nullopt;  // neither of the two block levels
        const std::uint32_t set = value >= 210 ? 1 : 0;
        if (bit < 8) {
            marker = (marker << 1) | set;
        } else {
            index = (index << 1) | set;
        }
    }
    if (marker != kMarker) return std::nullopt;
    return index;
}

std::uint64_t checksum(CVPixelBuffer& buffer) {
    Locked locked(buffer, kCVPixelBufferLock_ReadOnly);
    std::uint64_t hash = 1469598103934665603ull;
    const std::size_t planes = buffer.isPlanar() ? buffer.planeCount() : 1;
    for (std::size_t plane = 0; plane < planes; ++plane) {
        // Counts bytes, not pixels: the second plane holds two bytes per sample, and a buffer
        // without planes four per pixel.
        const std::size_t visible =
            buffer.widthOfPlane(plane) * (buffer.isPlanar() ? (plane == 0 ? 1 : 2) : 4);
        for (std::size_t y = 0; y < buffer.heightOfPlane(plane); ++y) {
            const std::uint8_t* row = buffer.baseAddressOfPlane(plane) + y * buffer.bytesPerRowOfPlane(plane);
            for (std::size_t x = 0; x < visible; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
        }
    }
    return hash;
}

// A result of 0 means that no scratch buffer could be made. draw sets every visible byte, so the
// buffer's earlier contents do not matter.
std::uint64_t expectedChecksum(std::size_t width, std::size_t height, std::uint32_t index) {
    CVPixelBufferRef scratch;
    if (CVPixelBufferCreate(width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &scratch) != 0)
        return 0;
    draw(*scratch, index);
    return checksum(*scratch);
}

}  // namespace TestPattern
