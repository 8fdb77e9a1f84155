// BGRA to bi-planar 4:2:0 at 1920 x 1080: our converter (through the image operation, locking included)
// and libyuv's ARGBToNV12 on the same picture. Goal: ours at most 1.5 times libyuv's time.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <vector>

#include "CameraExtension/CGImageConversion.h"
#include "Platform/coremedia/PixelBuffer.h"
#include "bench/instruction_count.h"

namespace {

constexpr std::size_t kWidth = 1920;
constexpr std::size_t kHeight = 1080;

// The fixed seed makes each call return the same 8,294,400 bytes (1920 * 1080 * 4), so both
// benchmarks convert identical noise.
std::vector<std::uint8_t> picture() {
    std::vector<std::uint8_t> pixels(kWidth * kHeight * 4);
    std::uint32_t state = 12345;
    for (auto& byte : pixels) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of a generator that wraps at 2^32 repeat
        // quickly; the lowest one merely alternates.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return pixels;
}

void Ours_BGRATo420v(benchmark::State& state) {
    // Built before the loop, so filling the picture is not timed; rows are 7680 bytes, without
    // padding.
    const CGImage image(kWidth, kHeight, kWidth * 4, picture());
    CVPixelBufferRef buffer;
    CVPixelBufferCreate(kWidth, kHeight, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &buffer);
    bench::CountedLoop counted;
    for (auto _ : state) {
        image.convertedFromRGBA888To420Yp8_CbCr8(*buffer, CGImage::ColorChannelMap::bgra());
        // Makes the compiler treat the written planes as read, so it cannot drop the stores.
        benchmark::ClobberMemory();
    }
    counted.Finish("Ours_BGRATo420v", state.iterations());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kWidth * kHeight));
}
BENCHMARK(Ours_BGRATo420v)->Unit(benchmark::kMicrosecond);

void Libyuv_ARGBToNV12(benchmark::State& state) {
    const std::vector<std::uint8_t> pixels = picture();
    CVPixelBufferRef buffer;
    CVPixelBufferCreate(kWidth, kHeight, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &buffer);
    // Locked once around the whole loop, as the plane addresses are valid only while locked;
    // libyuv's time therefore holds no locking.
    buffer->lockBaseAddress(0);
    bench::CountedLoop counted;
    for (auto _ : state) {
        // libyuv names ARGB by little-endian word, so the bytes lie in memory as B, G, R, A,
        // matching the bgra() map above.
        libyuv::ARGBToNV12(pixels.data(), int(kWidth * 4), buffer->baseAddressOfPlane(0),
                           int(buffer->bytesPerRowOfPlane(0)), buffer->baseAddressOfPlane(1),
                           int(buffer->bytesPerRowOfPlane(1)), int(kWidth), int(kHeight));
        benchmark::ClobberMemory();
    }
    counted.Finish("Libyuv_ARGBToNV12", state.iterations());
    buffer->unlockBaseAddress(0);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kWidth * kHeight));
}
BENCHMARK(Libyuv_ARGBToNV12)->Unit(benchmark::kMicrosecond);

}  // namespace
