#include "CameraExtension/YpCbCrConversion.h"

#include <algorithm>
#include <cmath>

#include "CameraExtension/YpCbCrRows.h"
#include "Platform/runtime/SanitizerBuild.h"

namespace {

constexpr int kLumaShift = 16;
constexpr int kLumaBits = 8;
// A chroma sample is the sum of four pixels, hence two more bits.
constexpr int kChromaShift = kLumaShift + 2;

std::int32_t fixed(double value) {
    return static_cast<std::int32_t>(std::lround(value * (1 << kLumaShift)));
}

// Per-byte weights of a source pixel, its bytes already mapped to their ARGB positions.
struct ByteWeights {
    // Luma works in 16-bit lanes: weights with 8 fractional bits.
    std::uint16_t luma[4];
    std::int32_t cb[4];
    std::int32_t cr[4];
};

// A cloned function's selector runs while the program loads, before a sanitizer's runtime has started; under
// the address or thread sanitizer it would crash every program before main, so those builds keep the
// portable path.
#if defined(__x86_64__) && !defined(VUR_ADDRESS_SANITIZER) && !defined(VUR_THREAD_SANITIZER)
#define VUR_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VUR_VECTOR_CLONES
#endif

VUR_VECTOR_CLONES
void lumaRow(const std::uint8_t* __restrict source, std::uint8_t* __restrict destination, std::size_t width,
             const ByteWeights& weights, std::uint16_t offset, std::uint8_t lo, std::uint8_t hi) {
    const std::uint16_t w0 = weights.luma[0], w1 = weights.luma[1], w2 = weights.luma[2],
                        w3 = weights.luma[3];
    for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* p = source + 4 * x;
        // At most 255 * 256 + 255: the sum fits 16 bits.
        const std::uint16_t sum =
            static_cast<std::uint16_t>(w0 * p[0] + w1 * p[1] + w2 * p[2] + w3 * p[3] + offset);
        const std::uint8_t value = static_cast<std::uint8_t>(sum >> kLumaBits);
        destination[x] = std::min(std::max(value, lo), hi);
    }
}

// One row of Cb/Cr pairs from two source rows, for the pairs whose 2x2 block lies wholly inside the image.
VUR_VECTOR_CLONES
void chromaRow(const std::uint8_t* __restrict top, const std::uint8_t* __restrict bottom,
               std::uint8_t* __restrict destination, std::size_t pairs, const ByteWeights& weights,
               std::int32_t offset, std::int32_t lo, std::int32_t hi) {
    const std::int32_t b0 = weights.cb[0], b1 = weights.cb[1], b2 = weights.cb[2], b3 = weights.cb[3];
    const std::int32_t r0 = weights.cr[0], r1 = weights.cr[1], r2 = weights.cr[2], r3 = weights.cr[3];
    for (std::size_t j = 0; j < pairs; ++j) {
        const std::uint8_t* p = top + 8 * j;
        const std::uint8_t* q = bottom + 8 * j;
        const std::int32_t s0 = p[0] + p[4] + q[0] + q[4];
        const std::int32_t s1 = p[1] + p[5] + q[1] + q[5];
        const std::int32_t s2 = p[2] + p[6] + q[2] + q[6];
        const std::int32_t s3 = p[3] + p[7] + q[3] + q[7];
        const std::int32_t cb = (b0 * s0 + b1 * s1 + b2 * s2 + b3 * s3 + offset) >> kChromaShift;
        const std::int32_t cr = (r0 * s0 + r1 * s1 + r2 * s2 + r3 * s3 + offset) >> kChromaShift;
        destination[2 * j] = static_cast<std::uint8_t>(std::clamp(cb, lo, hi));
        destination[2 * j + 1] = static_cast<std::uint8_t>(std::clamp(cr, lo, hi));
    }
}

// The last pair of a row of odd width: its block has one column, counted twice.
void chromaEdge(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* destination,
                const ByteWeights& weights, std::int32_t offset, std::int32_t lo, std::int32_t hi) {
    std::int32_t cb = offset, cr = offset;
    for (int k = 0; k < 4; ++k) {
        const std::int32_t sum = 2 * (top[k] + bottom[k]);
        cb += weights.cb[k] * sum;
        cr += weights.cr[k] * sum;
    }
    destination[0] = static_cast<std::uint8_t>(std::clamp(cb >> kChromaShift, lo, hi));
    destination[1] = static_cast<std::uint8_t>(std::clamp(cr >> kChromaShift, lo, hi));
}

bool isPermutation(const std::array<std::uint8_t, 4>& map) {
    unsigned seen = 0;
    for (std::uint8_t index : map) {
        if (index > 3) return false;
        seen |= 1u << index;
    }
    return seen == 0xF;
}

}  // namespace

std::int32_t ARGBToYpCbCrConversion::generate(const YpCbCrMatrix& matrix, const YpCbCrPixelRange& range,
                                              ARGBToYpCbCrConversion* out) {
    const double kr = matrix.kr, kb = matrix.kb, kg = 1.0 - kr - kb;
    const bool matrixValid = std::isfinite(kr) && std::isfinite(kb) && kr > 0 && kb > 0 && kg > 0;
    const bool rangeValid = range.lumaMin >= 0 && range.lumaMin <= range.lumaMax && range.lumaMax <= 255 &&
                            range.chromaMin >= 0 && range.chromaMin <= range.chromaMax &&
                            range.chromaMax <= 255 && range.lumaSpan > 0 && range.lumaSpan <= 255 &&
                            range.chromaSpan > 0 && range.chromaSpan <= 255 && range.lumaBlack >= 0 &&
                            range.lumaBlack + range.lumaSpan <= 255 && range.chromaCentre >= 0 &&
                            range.chromaCentre <= 255;
    if (!out) return kvImageNullPointerArgument;
    if (!matrixValid || !rangeValid) return kvImageInvalidParameter;

    // Positions: 0 alpha, 1 red, 2 green, 3 blue. Green's weights are what is left over, so white gives
    // the top of the luma span and every grey gives exactly the chroma centre.
    const double luma = range.lumaSpan / 255.0;
    const double chroma = range.chromaSpan / 255.0 / 2.0;
    Weights weights;
    weights.luma[1] = fixed(kr * luma);
    weights.luma[3] = fixed(kb * luma);
    weights.luma[2] = fixed(luma) - weights.luma[1] - weights.luma[3];
    weights.cb[1] = fixed(-kr * chroma / (1.0 - kb));
    weights.cb[3] = fixed(chroma);
    weights.cb[2] = -weights.cb[1] - weights.cb[3];
    weights.cr[1] = fixed(chroma);
    weights.cr[3] = fixed(-kb * chroma / (1.0 - kr));
    weights.cr[2] = -weights.cr[1] - weights.cr[3];
    out->weights_ = weights;
    out->range_ = range;
    return kvImageNoError;
}

std::int32_t convertARGB8888To420Yp8_CbCr8(const YpCbCrImageBuffer& source, const YpCbCrImageBuffer& luma,
                                           const YpCbCrImageBuffer& chroma,
                                           const ARGBToYpCbCrConversion& conversion,
                                           const std::array<std::uint8_t, 4>& permuteMap) {
    if (!source.data || !luma.data || !chroma.data) return kvImageNullPointerArgument;
    if (!isPermutation(permuteMap)) return kvImageInvalidParameter;
    const std::size_t width = source.width, height = source.height;
    const std::size_t chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    if (width == 0 || height == 0 || source.rowBytes / 4 < width) return kvImageBufferSizeMismatch;
    if (luma.width < width || luma.height < height || luma.rowBytes < width) return kvImageBufferSizeMismatch;
    if (chroma.width < chromaWidth || chroma.height < chromaHeight || chroma.rowBytes / 2 < chromaWidth) {
        return kvImageBufferSizeMismatch;
    }

    // Luma weights rounded to 8 fractional bits, green taking the remainder so white stays exact.
    const auto& fine = conversion.weights().luma;
    const auto coarse = [](std::int32_t w) {
        return (w + (1 << (kLumaShift - kLumaBits - 1))) >> (kLumaShift - kLumaBits);
    };
    const std::int32_t lumaWeights[4] = {
        0, coarse(fine[1]), coarse(fine[1] + fine[2] + fine[3]) - coarse(fine[1]) - coarse(fine[3]),
        coarse(fine[3])};
    ByteWeights weights{};
    for (std::size_t k = 0; k < 4; ++k) {
        weights.luma[k] = static_cast<std::uint16_t>(lumaWeights[permuteMap[k]]);
        weights.cb[k] = conversion.weights().cb[permuteMap[k]];
        weights.cr[k] = conversion.weights().cr[permuteMap[k]];
    }
    const YpCbCrPixelRange& range = conversion.range();
    const auto lumaOffset =
        static_cast<std::uint16_t>((range.lumaBlack << kLumaBits) + (1 << (kLumaBits - 1)));
    const auto lumaMin = static_cast<std::uint8_t>(range.lumaMin),
               lumaMax = static_cast<std::uint8_t>(range.lumaMax);
    const std::int32_t chromaOffset = (range.chromaCentre << kChromaShift) + (1 << (kChromaShift - 1));
    const std::size_t wholePairs = width / 2;

    // The vector rows, when the processor has them and the weights fit their form.
    const auto vectorWeights =
        YpCbCrRows::vectorRowsAvailable()
            ? YpCbCrRows::rowPairWeights(weights.luma, lumaOffset, lumaMin, lumaMax, weights.cb, weights.cr,
                                         chromaOffset, range.chromaMin, range.chromaMax)
            : std::nullopt;

    // The pairs of rows in vectors, where the processor has them and the weights fit their form: a leading
    // part of each row (the plain loops finish the rest, and a last row without a partner).
    const std::size_t vectorPixels =
        vectorWeights ? YpCbCrRows::rowPairs(source.data, source.rowBytes, luma.data, luma.rowBytes,
                                             chroma.data, chroma.rowBytes, width, height / 2, *vectorWeights)
                      : 0;

    for (std::size_t pair = 0; pair < chromaHeight; ++pair) {
        const std::size_t y = 2 * pair;
        const std::uint8_t* top = source.data + y * source.rowBytes;
        // An odd last row is its own partner.
        const std::uint8_t* bottom = y + 1 < height ? top + source.rowBytes : top;
        std::uint8_t* lumaTop = luma.data + y * luma.rowBytes;
        std::uint8_t* chromaOut = chroma.data + pair * chroma.rowBytes;
        std::size_t pixels = 0;
        if (y + 1 < height) {
            pixels = vectorPixels;
            if (pixels < width) {
                lumaRow(bottom + 4 * pixels, lumaTop + luma.rowBytes + pixels, width - pixels, weights,
                        lumaOffset, lumaMin, lumaMax);
            }
        }
        if (pixels == width) continue;  // the vector rows did it all
        lumaRow(top + 4 * pixels, lumaTop + pixels, width - pixels, weights, lumaOffset, lumaMin, lumaMax);
        const std::size_t done = pixels / 2;
        chromaRow(top + 8 * done, bottom + 8 * done, chromaOut + 2 * done, wholePairs - done, weights,
                  chromaOffset, range.chromaMin, range.chromaMax);
        if (width % 2 != 0) {
            chromaEdge(top + 8 * wholePairs, bottom + 8 * wholePairs, chromaOut + 2 * wholePairs, weights,
                       chromaOffset, range.chromaMin, range.chromaMax);
        }
    }
    return kvImageNoError;
}
