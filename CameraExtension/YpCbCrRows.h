// The converter's row loops in 256-bit vectors (AVX2), used when the processor has them. They compute
// exactly what the plain loops of YpCbCrConversion.cpp compute, with the same integer arithmetic:
// - luma: (w0*p0 + w1*p1 + w2*p2 + w3*p3 + offset) >> 8 per pixel, clamped; the weights have 8 fractional
//   bits and the sum stays below 65536, so 32-bit lanes give the plain loop's 16-bit result;
// - chroma: each channel summed over its 2x2 block (at most 1020, a 16-bit lane), then
//   (w . sums + offset) >> 18 in 32-bit lanes, clamped; the weights fit 16 bits signed (checked by the
//   caller, which otherwise keeps to the plain loops).
// Each function converts a leading part of the row (a multiple of 16 pixels, or 8 chroma pairs) and
// returns how much it did; the caller finishes the rest with the plain loops.
// Threading: pure functions on the memory given.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Pixels converted, a multiple of 16 not above `width`.
std::size_t lumaRow(const std::uint8_t* source, std::uint8_t* destination, std::size_t width,
                    const std::int16_t weights[4], std::int32_t offset, std::uint8_t lo, std::uint8_t hi);

// Cb/Cr pairs written, a multiple of 8 not above `pairs`.
std::size_t chromaRow(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* destination,
                      std::size_t pairs, const std::int16_t cb[4], const std::int16_t cr[4],
                      std::int32_t offset, std::int32_t lo, std::int32_t hi);

// Both rows of a row pair and their chroma row in one pass over the source: luma of `top` and `bottom`,
// and the Cb/Cr pairs of their 2x2 blocks. Pixels converted (a multiple of 16 not above `width`); the
// chroma pairs written are half of that.
std::size_t rowPair(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* lumaTop,
                    std::uint8_t* lumaBottom, std::uint8_t* chromaOut, std::size_t width,
                    const std::int16_t luma[4], std::int32_t lumaOffset, std::uint8_t lumaLo,
                    std::uint8_t lumaHi, const std::int16_t cb[4], const std::int16_t cr[4],
                    std::int32_t chromaOffset, std::int32_t chromaLo, std::int32_t chromaHi);

}  // namespace YpCbCrRows
