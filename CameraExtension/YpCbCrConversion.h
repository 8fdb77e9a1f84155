// YpCbCrConversion: our four-channel 8-bit to bi-planar 4:2:0 converter (luma plane plus interleaved
// Cb/Cr plane). A conversion descriptor holds the fixed-point matrix and range of one destination kind
// (BT.709, video or full range); `convertARGB8888To420Yp8_CbCr8` applies it to an image. Chroma is the
// average of each 2x2 block; odd edges repeat their last column or row.
// Threading: descriptors are immutable values; the converter touches only the buffers it is given, so
// conversions into different destinations may run on any threads at once.
// Lifetime: plain values and borrowed memory; nothing is kept after a call returns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Converter results, numbered like the platform's image library.
inline constexpr std::int32_t kvImageNoError = 0;
inline constexpr std::int32_t kvImageNullPointerArgument = -21772;
inline constexpr std::int32_t kvImageInvalidParameter = -21773;
inline constexpr std::int32_t kvImageBufferSizeMismatch = -21774;

// The luma weights of a Y'CbCr matrix (the weight of green follows from them).
struct YpCbCrMatrix {
    double kr = 0;
    double kb = 0;
};
inline constexpr YpCbCrMatrix kYpCbCrMatrix_ITU_R_709_2{0.2126, 0.0722};

// Where the encoded values sit: black luma and its span, the chroma centre and its span (from the most
// negative to the most positive chroma), and the clamp limits.
struct YpCbCrPixelRange {
    int lumaBlack = 0;
    int lumaSpan = 0;
    int chromaCentre = 0;
    int chromaSpan = 0;
    int lumaMin = 0;
    int lumaMax = 0;
    int chromaMin = 0;
    int chromaMax = 0;
};
// Video range: luma 16-235, chroma 16-240.
inline constexpr YpCbCrPixelRange kYpCbCrVideoRange{16, 219, 128, 224, 16, 235, 16, 240};
// Full range: luma 0-255, chroma 1-255 around 128.
inline constexpr YpCbCrPixelRange kYpCbCrFullRange{0, 255, 128, 254, 0, 255, 1, 255};

// An image in memory as the converter sees it: rows of `rowBytes` bytes.
struct YpCbCrImageBuffer {
    std::uint8_t* data = nullptr;
    std::size_t height = 0;
    std::size_t width = 0;
    std::size_t rowBytes = 0;
};

class ARGBToYpCbCrConversion {
  public:
    // Fixed-point weights per ARGB position (alpha, red, green, blue), 16 fractional bits.
    struct Weights {
        std::array<std::int32_t, 4> luma{};
        std::array<std::int32_t, 4> cb{};
        std::array<std::int32_t, 4> cr{};
    };

    // kvImageNoError and the descriptor in *out, or kvImageInvalidParameter for a matrix or range that
    // cannot describe a conversion (*out untouched).
    static std::int32_t generate(const YpCbCrMatrix& matrix, const YpCbCrPixelRange& range,
                                 ARGBToYpCbCrConversion* out);

    const Weights& weights() const { return weights_; }
    const YpCbCrPixelRange& range() const { return range_; }

  private:
    Weights weights_;
    YpCbCrPixelRange range_;
};

// Converts `source` (four bytes a pixel; `permuteMap[k]` is the ARGB position, 0 alpha to 3 blue, of the
// pixel's k-th byte) into `luma` and `chroma`. The chroma destination is sized from the image:
// (width + 1) / 2 Cb/Cr pairs a row, (height + 1) / 2 rows. kvImageNullPointerArgument for a missing
// buffer, kvImageInvalidParameter for a map that is not a permutation of 0-3, kvImageBufferSizeMismatch
// when a destination is smaller than the image needs; nothing is written on an error.
std::int32_t convertARGB8888To420Yp8_CbCr8(const YpCbCrImageBuffer& source, const YpCbCrImageBuffer& luma,
                                           const YpCbCrImageBuffer& chroma,
                                           const ARGBToYpCbCrConversion& conversion,
                                           const std::array<std::uint8_t, 4>& permuteMap);
