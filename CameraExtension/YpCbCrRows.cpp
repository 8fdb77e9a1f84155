#include "CameraExtension/YpCbCrRows.h"

#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace YpCbCrRows {

namespace {
std::atomic<int> plainRowsHeld{0};
}

ScopedPlainRows::ScopedPlainRows() {
    plainRowsHeld.fetch_add(1);
}
ScopedPlainRows::~ScopedPlainRows() {
    plainRowsHeld.fetch_sub(1);
}

#if defined(__x86_64__)

bool vectorRowsAvailable() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available && plainRowsHeld.load(std::memory_order_relaxed) == 0;
}

namespace {

__attribute__((target("avx2"))) inline __m256i weightsVector(const std::int16_t w[4]) {
    return _mm256_setr_epi16(w[0], w[1], w[2], w[3], w[0], w[1], w[2], w[3], w[0], w[1], w[2], w[3], w[0],
                             w[1], w[2], w[3]);
}

// Eight pixels' luma sums (before offset and shift), in pixel order.
__attribute__((target("avx2"))) inline __m256i lumaSums(const std::uint8_t* pixels, __m256i weights) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
    // In each 128-bit half: pixels 0,1 (low) and 2,3 (high) of that half, as 16-bit channels.
    const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi8(v, zero), weights);
    const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi8(v, zero), weights);
    return _mm256_hadd_epi32(low, high);
}

// Four Cb (or Cr) pairs' channel sums of a 2x2 block, as [p0, p1 | p2, p3] per 128-bit half, 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i blockSums(const std::uint8_t* top,
                                                         const std::uint8_t* bottom) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
    // Columns summed: pixels 0,1 and 2,3 of each half.
    const __m256i low = _mm256_add_epi16(_mm256_unpacklo_epi8(t, zero), _mm256_unpacklo_epi8(b, zero));
    const __m256i high = _mm256_add_epi16(_mm256_unpackhi_epi8(t, zero), _mm256_unpackhi_epi8(b, zero));
    // Neighbours summed: (0 + 1), (2 + 3).
    return _mm256_add_epi16(_mm256_unpacklo_epi64(low, high), _mm256_unpackhi_epi64(low, high));
}

// Four interleaved Cb/Cr pairs as 32-bit lanes: [cb0 cr0 cb1 cr1 | cb2 cr2 cb3 cr3].
__attribute__((target("avx2"))) inline __m256i chromaPairs(const std::uint8_t* top,
                                                           const std::uint8_t* bottom, __m256i cb, __m256i cr,
                                                           __m256i offset, __m256i lo, __m256i hi) {
    const __m256i sums = blockSums(top, bottom);
    __m256i value = _mm256_hadd_epi32(_mm256_madd_epi16(sums, cb), _mm256_madd_epi16(sums, cr));
    value = _mm256_srai_epi32(_mm256_add_epi32(value, offset), 18);
    value = _mm256_min_epi32(_mm256_max_epi32(value, lo), hi);
    return _mm256_shuffle_epi32(value, _MM_SHUFFLE(3, 1, 2, 0));
}

// Sixteen pixels' luma from their channels unpacked to 16 bits: (a, b) hold pixels [0,1 | 4,5] and
// [2,3 | 6,7] of the first eight, (c, d) the same of the second eight.
__attribute__((target("avx2"))) inline __m128i lumaBytes(__m256i a, __m256i b, __m256i c, __m256i d,
                                                         __m256i weights, __m256i add, __m128i low,
                                                         __m128i high) {
    const __m256i first = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_hadd_epi32(_mm256_madd_epi16(a, weights), _mm256_madd_epi16(b, weights)),
                         add),
        8);
    const __m256i second = _mm256_srli_epi32(
        _mm256_add_epi32(_mm256_hadd_epi32(_mm256_madd_epi16(c, weights), _mm256_madd_epi16(d, weights)),
                         add),
        8);
    const __m256i words =
        _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    return _mm_min_epu8(_mm_max_epu8(bytes, low), high);
}

// Four Cb/Cr pairs from column sums (low: pixels 0,1; high: pixels 2,3 of each half), as 32-bit lanes
// [cb0 cr0 cb1 cr1 | cb2 cr2 cb3 cr3].
__attribute__((target("avx2"))) inline __m256i pairs(__m256i low, __m256i high, __m256i cb, __m256i cr,
                                                     __m256i add, __m256i lo, __m256i hi) {
    const __m256i sums = _mm256_add_epi16(_mm256_unpacklo_epi64(low, high), _mm256_unpackhi_epi64(low, high));
    __m256i value = _mm256_hadd_epi32(_mm256_madd_epi16(sums, cb), _mm256_madd_epi16(sums, cr));
    value = _mm256_srai_epi32(_mm256_add_epi32(value, add), 18);
    value = _mm256_min_epi32(_mm256_max_epi32(value, lo), hi);
    return _mm256_shuffle_epi32(value, _MM_SHUFFLE(3, 1, 2, 0));
}

}  // namespace

__attribute__((target("avx2"))) std::size_t lumaRow(const std::uint8_t* source, std::uint8_t* destination,
                                                    std::size_t width, const std::int16_t weights[4],
                                                    std::int32_t offset, std::uint8_t lo, std::uint8_t hi) {
    const __m256i w = weightsVector(weights);
    const __m256i add = _mm256_set1_epi32(offset);
    const __m128i low = _mm_set1_epi8(static_cast<char>(lo));
    const __m128i high = _mm_set1_epi8(static_cast<char>(hi));
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i first = _mm256_srli_epi32(_mm256_add_epi32(lumaSums(source + 4 * x, w), add), 8);
        const __m256i second = _mm256_srli_epi32(_mm256_add_epi32(lumaSums(source + 4 * x + 32, w), add), 8);
        // [0-3, 8-11 | 4-7, 12-15] as 16-bit, put in order, then narrowed to bytes.
        const __m256i words =
            _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), _MM_SHUFFLE(3, 1, 2, 0));
        __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        bytes = _mm_min_epu8(_mm_max_epu8(bytes, low), high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + x), bytes);
    }
    return x;
}

__attribute__((target("avx2"))) std::size_t chromaRow(const std::uint8_t* top, const std::uint8_t* bottom,
                                                      std::uint8_t* destination, std::size_t pairs,
                                                      const std::int16_t cb[4], const std::int16_t cr[4],
                                                      std::int32_t offset, std::int32_t lo, std::int32_t hi) {
    const __m256i cbWeights = weightsVector(cb);
    const __m256i crWeights = weightsVector(cr);
    const __m256i add = _mm256_set1_epi32(offset);
    const __m256i low = _mm256_set1_epi32(lo);
    const __m256i high = _mm256_set1_epi32(hi);
    std::size_t j = 0;
    for (; j + 8 <= pairs; j += 8) {
        const std::uint8_t* t = top + 8 * j;
        const std::uint8_t* b = bottom + 8 * j;
        const __m256i first = chromaPairs(t, b, cbWeights, crWeights, add, low, high);
        const __m256i second = chromaPairs(t + 32, b + 32, cbWeights, crWeights, add, low, high);
        const __m256i words =
            _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), _MM_SHUFFLE(3, 1, 2, 0));
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 2 * j), bytes);
    }
    return j;
}

__attribute__((target("avx2"))) std::size_t rowPair(
    const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* lumaTop, std::uint8_t* lumaBottom,
    std::uint8_t* chromaOut, std::size_t width, const std::int16_t luma[4], std::int32_t lumaOffset,
    std::uint8_t lumaLo, std::uint8_t lumaHi, const std::int16_t cb[4], const std::int16_t cr[4],
    std::int32_t chromaOffset, std::int32_t chromaLo, std::int32_t chromaHi) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lumaWeights = weightsVector(luma);
    const __m256i cbWeights = weightsVector(cb);
    const __m256i crWeights = weightsVector(cr);
    const __m256i lumaAdd = _mm256_set1_epi32(lumaOffset);
    const __m256i chromaAdd = _mm256_set1_epi32(chromaOffset);
    const __m128i lumaLow = _mm_set1_epi8(static_cast<char>(lumaLo));
    const __m128i lumaHigh = _mm_set1_epi8(static_cast<char>(lumaHi));
    const __m256i chromaLow = _mm256_set1_epi32(chromaLo);
    const __m256i chromaHigh = _mm256_set1_epi32(chromaHi);

    std::size_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const auto* t = reinterpret_cast<const __m256i*>(top + 4 * x);
        const auto* b = reinterpret_cast<const __m256i*>(bottom + 4 * x);
        const __m256i t0 = _mm256_loadu_si256(t), t1 = _mm256_loadu_si256(t + 1);
        const __m256i b0 = _mm256_loadu_si256(b), b1 = _mm256_loadu_si256(b + 1);
        const __m256i t0l = _mm256_unpacklo_epi8(t0, zero), t0h = _mm256_unpackhi_epi8(t0, zero);
        const __m256i t1l = _mm256_unpacklo_epi8(t1, zero), t1h = _mm256_unpackhi_epi8(t1, zero);
        const __m256i b0l = _mm256_unpacklo_epi8(b0, zero), b0h = _mm256_unpackhi_epi8(b0, zero);
        const __m256i b1l = _mm256_unpacklo_epi8(b1, zero), b1h = _mm256_unpackhi_epi8(b1, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaTop + x),
                         lumaBytes(t0l, t0h, t1l, t1h, lumaWeights, lumaAdd, lumaLow, lumaHigh));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaBottom + x),
                         lumaBytes(b0l, b0h, b1l, b1h, lumaWeights, lumaAdd, lumaLow, lumaHigh));
        const __m256i first = pairs(_mm256_add_epi16(t0l, b0l), _mm256_add_epi16(t0h, b0h), cbWeights,
                                    crWeights, chromaAdd, chromaLow, chromaHigh);
        const __m256i second = pairs(_mm256_add_epi16(t1l, b1l), _mm256_add_epi16(t1h, b1h), cbWeights,
                                     crWeights, chromaAdd, chromaLow, chromaHigh);
        const __m256i words =
            _mm256_permute4x64_epi64(_mm256_packus_epi32(first, second), _MM_SHUFFLE(3, 1, 2, 0));
        const __m128i bytes =
            _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chromaOut + x), bytes);
    }
    return x;
}

#else

bool vectorRowsAvailable() {
    return false;
}

std::size_t lumaRow(const std::uint8_t*, std::uint8_t*, std::size_t, const std::int16_t[4], std::int32_t,
                    std::uint8_t, std::uint8_t) {
    return 0;
}
std::size_t chromaRow(const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t,
                      const std::int16_t[4], const std::int16_t[4], std::int32_t, std::int32_t,
                      std::int32_t) {
    return 0;
}

#endif

}  // namespace YpCbCrRows
