// The converter's row pairs in 256-bit vectors (AVX2), used when the processor has them. They compute
// exactly what the plain loops of YpCbCrConversion.cpp compute, with the same integer arithmetic, from each
// source byte minus 128 (one flip of the top bit, made once for both):
// - luma: (w0*p0 + w1*p1 + w2*p2 + w3*p3 + offset) >> 8 per pixel, clamped. The vector form multiplies
//   the weights (unsigned bytes) with each byte minus 128 (signed bytes) and adds 128 * (w0 + w1 + w2 + w3)
//   back: the same sum. It is exact because each product pair stays within 16 bits signed (w0 + w1 and
//   w2 + w3 at most 256, checked by rowPairWeights) and the whole sum, below 65536, is formed modulo 65536;
// - chroma: each channel summed over its 2x2 block minus 512 (-512 to 508, a 16-bit lane), then
//   (w . sums + offset + 512 * (w0 + w1 + w2 + w3)) >> 18 in 32-bit lanes, clamped: the plain loops' sum.
//   The weights must fit 16 bits signed and the offset stay within 2^30 (checked).
// A clamp that no source value can reach is left out.
// rowPairs converts a leading part of each two rows (a multiple of 32 pixels) and says how much; the caller
// finishes the rest, and any row without a partner, with the plain loops.
// Threading: pure functions on the memory given; ScopedPlainRows is process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace YpCbCrRows {

// True when the processor has the vector instructions and no ScopedPlainRows is alive.
bool vectorRowsAvailable();

// While one exists, conversions keep to the plain loops (for comparing both).
class ScopedPlainRows {
  public:
    ScopedPlainRows();
    ~ScopedPlainRows();
    ScopedPlainRows(const ScopedPlainRows&) = delete;
    ScopedPlainRows& operator=(const ScopedPlainRows&) = delete;
};

// The plain loops' weights and limits in the vector rows' form; per byte of a source pixel.
struct RowPairWeights {
    std::uint8_t luma[4];
    std::uint16_t lumaBias;  // 128 * (sum of the luma weights) + the luma offset, modulo 65536
    std::uint8_t lumaLo, lumaHi;
    std::int16_t cb[4], cr[4];
    std::int32_t cbOffset, crOffset;  // the chroma offset + 512 * (sum of the Cb or Cr weights)
    std::int32_t chromaLo, chromaHi;
    bool clampLuma, clampChroma;  // whether some source reaches past the limits
};

// Nothing when a weight does not fit the vector form (the plain loops then do all the work).
std::optional<RowPairWeights> rowPairWeights(const std::uint16_t luma[4], std::uint16_t lumaOffset,
                                             std::uint8_t lumaLo, std::uint8_t lumaHi,
                                             const std::int32_t cb[4], const std::int32_t cr[4],
                                             std::int32_t chromaOffset, std::int32_t chromaLo,
                                             std::int32_t chromaHi);

// Converts `pairs` pairs of rows: for each, the luma of its two rows and the Cb/Cr pairs of their 2x2
// blocks, in one pass over the source (rows `sourceStride`, `lumaStride`, `chromaStride` bytes apart).
// Returns the pixels converted of each row (a multiple of 32 not above `width`); the chroma pairs written
// of each chroma row are half.
std::size_t rowPairs(const std::uint8_t* source, std::size_t sourceStride, std::uint8_t* luma,
                     std::size_t lumaStride, std::uint8_t* chroma, std::size_t chromaStride,
                     std::size_t width, std::size_t pairs, const RowPairWeights& weights);

}  // namespace YpCbCrRows
