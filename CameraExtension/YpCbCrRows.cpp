#include "CameraExtension/YpCbCrRows.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace YpCbCrRows {

namespace {
std::atomic<int> plainRowsHeld{0};
}  // namespace

ScopedPlainRows::ScopedPlainRows() {
    plainRowsHeld.fetch_add(1);
}
ScopedPlainRows::~ScopedPlainRows() {
    plainRowsHeld.fetch_sub(1);
}

std::optional<RowPairWeights> rowPairWeights(const std::uint16_t luma[4], std::uint16_t lumaOffset,
                                             std::uint8_t lumaLo, std::uint8_t lumaHi,
                                             const std::int32_t cb[4], const std::int32_t cr[4],
                                             std::int32_t chromaOffset, std::int32_t chromaLo,
                                             std::int32_t chromaHi) {
    RowPairWeights weights{};
    std::uint32_t lumaSum = 0;
    // Per chroma kind: the sum of the weights, and of the negative and the positive ones.
    std::int64_t sums[2] = {0, 0}, lows[2] = {0, 0}, highs[2] = {0, 0};
    for (int k = 0; k < 4; ++k) {
        if (luma[k] > 255) return std::nullopt;
        const auto fits = [](std::int32_t w) {
            return w >= std::numeric_limits<std::int16_t>::min() &&
                   w <= std::numeric_limits<std::int16_t>::max();
        };
        if (!fits(cb[k]) || !fits(cr[k])) return std::nullopt;
        weights.luma[k] = static_cast<std::uint8_t>(luma[k]);
        weights.cb[k] = static_cast<std::int16_t>(cb[k]);
        weights.cr[k] = static_cast<std::int16_t>(cr[k]);
        lumaSum += luma[k];
        for (int kind = 0; kind < 2; ++kind) {
            const std::int32_t w = kind == 0 ? cb[k] : cr[k];
            sums[kind] += w;
            (w < 0 ? lows : highs)[kind] += w;
        }
    }
    // A product pair of the vector form must stay within 16 bits signed: at most 256 * 128.
    if (luma[0] + luma[1] > 256 || luma[2] + luma[3] > 256) return std::nullopt;
    // The chroma offset of the vector form, which sums bytes minus 128, and its 32-bit lanes' room: a
    // weighted block sum is within 2^26 either way.
    constexpr std::int64_t kOffsetRoom = std::int64_t{1} << 30;
    const std::int64_t cbOffset = chromaOffset + 512 * sums[0], crOffset = chromaOffset + 512 * sums[1];
    if (std::max(std::abs(cbOffset), std::abs(crOffset)) > kOffsetRoom) return std::nullopt;
    weights.lumaBias = static_cast<std::uint16_t>(128 * lumaSum + lumaOffset);
    weights.lumaLo = lumaLo;
    weights.lumaHi = lumaHi;
    weights.cbOffset = static_cast<std::int32_t>(cbOffset);
    weights.crOffset = static_cast<std::int32_t>(crOffset);
    weights.chromaLo = chromaLo;
    weights.chromaHi = chromaHi;
    // The clamps matter only where some source reaches past a limit: luma runs from the offset (black) to 255
    // times the weights' sum above it, with no wrap past 16 bits; chroma from the offset plus the most
    // negative to plus the most positive weighted block sum (each channel 0 to 1020).
    const std::uint32_t lumaTop = 255 * lumaSum + lumaOffset;
    weights.clampLuma = lumaTop > 0xFFFF || (lumaOffset >> 8) < lumaLo || (lumaTop >> 8) > lumaHi;
    weights.clampChroma = false;
    for (int kind = 0; kind < 2; ++kind) {
        const std::int64_t least = (chromaOffset + 1020 * lows[kind]) >> 18;
        const std::int64_t most = (chromaOffset + 1020 * highs[kind]) >> 18;
        if (least < std::max(chromaLo, 0) || most > std::min(chromaHi, 255)) weights.clampChroma = true;
    }
    return weights;
}

#if defined(__x86_64__)

bool vectorRowsAvailable() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available && plainRowsHeld.load(std::memory_order_relaxed) == 0;
}

namespace {

struct Constants {
    __m256i lumaWeights, lumaBias, flip, lumaLo, lumaHi;
    __m256i pairChannels, ones, cb, cr, chromaOffset, chromaLo, chromaHi, interleave, order;
};

__attribute__((target("avx2"))) __m256i fourWords(const std::int16_t w[4]) {
    return _mm256_setr_epi16(w[0], w[1], w[2], w[3], w[0], w[1], w[2], w[3], w[0], w[1], w[2], w[3], w[0],
                             w[1], w[2], w[3]);
}

__attribute__((target("avx2"))) Constants constants(const RowPairWeights& w) {
    Constants c;
    const auto b = [](std::uint8_t v) { return static_cast<char>(v); };
    c.lumaWeights = _mm256_setr_epi8(
        b(w.luma[0]), b(w.luma[1]), b(w.luma[2]), b(w.luma[3]), b(w.luma[0]), b(w.luma[1]), b(w.luma[2]),
        b(w.luma[3]), b(w.luma[0]), b(w.luma[1]), b(w.luma[2]), b(w.luma[3]), b(w.luma[0]), b(w.luma[1]),
        b(w.luma[2]), b(w.luma[3]), b(w.luma[0]), b(w.luma[1]), b(w.luma[2]), b(w.luma[3]), b(w.luma[0]),
        b(w.luma[1]), b(w.luma[2]), b(w.luma[3]), b(w.luma[0]), b(w.luma[1]), b(w.luma[2]), b(w.luma[3]),
        b(w.luma[0]), b(w.luma[1]), b(w.luma[2]), b(w.luma[3]));
    c.lumaBias = _mm256_set1_epi16(static_cast<short>(w.lumaBias));
    c.flip = _mm256_set1_epi8(static_cast<char>(0x80));
    c.lumaLo = _mm256_set1_epi8(b(w.lumaLo));
    c.lumaHi = _mm256_set1_epi8(b(w.lumaHi));
    // Each channel of two neighbouring pixels side by side: c0(0) c0(1) c1(0) c1(1) ... c3(3).
    c.pairChannels = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6,
                                      3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    c.ones = _mm256_set1_epi8(1);
    c.cb = fourWords(w.cb);
    c.cr = fourWords(w.cr);
    // In the order chromaWords leaves its lanes: two Cb, then two Cr.
    c.chromaOffset = _mm256_setr_epi32(w.cbOffset, w.cbOffset, w.crOffset, w.crOffset, w.cbOffset, w.cbOffset,
                                       w.crOffset, w.crOffset);
    c.chromaLo = _mm256_set1_epi8(static_cast<char>(w.chromaLo));
    c.chromaHi = _mm256_set1_epi8(static_cast<char>(w.chromaHi));
    // [cb0 cb1 cr0 cr1 ...] to [cb0 cr0 cb1 cr1 ...] within each group of four bytes.
    c.interleave = _mm256_setr_epi8(0, 2, 1, 3, 4, 6, 5, 7, 8, 10, 9, 11, 12, 14, 13, 15, 0, 2, 1, 3, 4, 6, 5,
                                    7, 8, 10, 9, 11, 12, 14, 13, 15);
    // The 32-bit groups that packing within 128-bit halves leaves as [0, 2, 4, 6 | 1, 3, 5, 7], in order.
    c.order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    return c;
}

// Luma of 16 pixels, from their bytes minus 128, in 16-bit lanes: [0-3, 8-11 | 4-7, 12-15].
__attribute__((target("avx2"))) __m256i lumaWords(__m256i first, __m256i second, const Constants& c) {
    const __m256i sums = _mm256_hadd_epi16(_mm256_maddubs_epi16(c.lumaWeights, first),
                                           _mm256_maddubs_epi16(c.lumaWeights, second));
    return _mm256_srli_epi16(_mm256_add_epi16(sums, c.lumaBias), 8);
}

// The bytes of 32 pixels' luma words, in order.
template <bool kClamp>
__attribute__((target("avx2"))) __m256i lumaBytes(__m256i first, __m256i second, const Constants& c) {
    const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(first, second), c.order);
    if constexpr (!kClamp) return bytes;
    return _mm256_min_epu8(_mm256_max_epu8(bytes, c.lumaLo), c.lumaHi);
}

// Channel sums minus 512 of the 2x2 blocks of eight pixels of each row, from their bytes minus 128:
// [pair 0, pair 1 | pair 2, pair 3].
__attribute__((target("avx2"))) __m256i blockSums(__m256i top, __m256i bottom, const Constants& c) {
    const __m256i t = _mm256_maddubs_epi16(c.ones, _mm256_shuffle_epi8(top, c.pairChannels));
    const __m256i b = _mm256_maddubs_epi16(c.ones, _mm256_shuffle_epi8(bottom, c.pairChannels));
    return _mm256_add_epi16(t, b);
}

// [cb0 cb1 cr0 cr1 | cb2 cb3 cr2 cr3] of four pairs, shifted, not yet clamped.
__attribute__((target("avx2"))) __m256i chromaWords(__m256i sums, const Constants& c) {
    const __m256i value = _mm256_hadd_epi32(_mm256_madd_epi16(sums, c.cb), _mm256_madd_epi16(sums, c.cr));
    return _mm256_srai_epi32(_mm256_add_epi32(value, c.chromaOffset), 18);
}

template <bool kClampLuma, bool kClampChroma>
__attribute__((target("avx2"))) std::size_t rows(const std::uint8_t* top, const std::uint8_t* bottom,
                                                 std::uint8_t* lumaTop, std::uint8_t* lumaBottom,
                                                 std::uint8_t* chromaOut, std::size_t width,
                                                 const Constants& shared) {
    // A copy of its own: the byte stores below could alias the caller's.
    const Constants c = shared;
    std::size_t x = 0;
    for (; x + 32 <= width; x += 32) {
        const auto* topVectors = reinterpret_cast<const __m256i*>(top + 4 * x);
        const auto* bottomVectors = reinterpret_cast<const __m256i*>(bottom + 4 * x);
        // In two halves of 16 pixels, so that few values stay alive between them.
        __m256i lumaT[2], lumaB[2], chromaPairs[2];
        for (int half = 0; half < 2; ++half) {
            // Each byte minus 128, for the luma's and the chroma's signed products alike.
            __m256i t[2], b[2];
            for (int i = 0; i < 2; ++i) {
                t[i] = _mm256_xor_si256(_mm256_loadu_si256(topVectors + 2 * half + i), c.flip);
                b[i] = _mm256_xor_si256(_mm256_loadu_si256(bottomVectors + 2 * half + i), c.flip);
            }
            lumaT[half] = lumaWords(t[0], t[1], c);
            lumaB[half] = lumaWords(b[0], b[1], c);
            chromaPairs[half] = _mm256_packs_epi32(chromaWords(blockSums(t[0], b[0], c), c),
                                                   chromaWords(blockSums(t[1], b[1], c), c));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lumaTop + x),
                            lumaBytes<kClampLuma>(lumaT[0], lumaT[1], c));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lumaBottom + x),
                            lumaBytes<kClampLuma>(lumaB[0], lumaB[1], c));
        // Narrowed with saturation (the clamp to 0-255), then to the range's limits, then interleaved.
        __m256i bytes = _mm256_packus_epi16(chromaPairs[0], chromaPairs[1]);
        if constexpr (kClampChroma) bytes = _mm256_min_epu8(_mm256_max_epu8(bytes, c.chromaLo), c.chromaHi);
        bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, c.interleave), c.order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(chromaOut + x), bytes);
    }
    return x;
}

}  // namespace

__attribute__((target("avx2"))) std::size_t rowPairs(const std::uint8_t* source, std::size_t sourceStride,
                                                     std::uint8_t* luma, std::size_t lumaStride,
                                                     std::uint8_t* chroma, std::size_t chromaStride,
                                                     std::size_t width, std::size_t pairs,
                                                     const RowPairWeights& weights) {
    const Constants c = constants(weights);
    const auto each = weights.clampLuma ? (weights.clampChroma ? &rows<true, true> : &rows<true, false>)
                                        : (weights.clampChroma ? &rows<false, true> : &rows<false, false>);
    std::size_t done = 0;
    for (std::size_t pair = 0; pair < pairs; ++pair) {
        const std::uint8_t* top = source + 2 * pair * sourceStride;
        std::uint8_t* lumaTop = luma + 2 * pair * lumaStride;
        done = each(top, top + sourceStride, lumaTop, lumaTop + lumaStride, chroma + pair * chromaStride,
                    width, c);
    }
    return done;
}

#else

bool vectorRowsAvailable() {
    return false;
}

std::size_t rowPairs(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t, std::uint8_t*, std::size_t,
                     std::size_t, std::size_t, const RowPairWeights&) {
    return 0;
}

#endif

}  // namespace YpCbCrRows
