#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CameraExtension/CGImageConversion.h"
#include "CameraExtension/YpCbCrRows.h"
#include "Platform/coremedia/PixelBuffer.h"

namespace {

struct Rgb {
    std::uint8_t r, g, b;
};

// An image of one colour in the given byte order (alpha 255).
CGImage solid(std::size_t width, std::size_t height, Rgb colour, const char* order = "bgra") {
    std::vector<std::uint8_t> pixels(width * height * 4);
    for (std::size_t i = 0; i < width * height; ++i) {
        for (int k = 0; k < 4; ++k) {
            const char channel = order[k];
            pixels[4 * i + k] = channel == 'r'   ? colour.r
                                : channel == 'g' ? colour.g
                                : channel == 'b' ? colour.b
                                                 : 255;
        }
    }
    return CGImage(width, height, width * 4, std::move(pixels));
}

CVPixelBufferRef makeBuffer(std::size_t width, std::size_t height,
                            OSType format = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange) {
    CVPixelBufferRef buffer;
    EXPECT_EQ(CVPixelBufferCreate(width, height, format, &buffer), kCVReturnSuccess);
    return buffer;
}

struct Sample {
    int y, cb, cr;
};

Sample sampleAt(CVPixelBuffer& buffer, std::size_t x, std::size_t y) {
    buffer.lockBaseAddress(kCVPixelBufferLock_ReadOnly);
    const std::uint8_t* luma = buffer.baseAddressOfPlane(0) + y * buffer.bytesPerRowOfPlane(0) + x;
    const std::uint8_t* chroma =
        buffer.baseAddressOfPlane(1) + (y / 2) * buffer.bytesPerRowOfPlane(1) + 2 * (x / 2);
    Sample sample{*luma, chroma[0], chroma[1]};
    buffer.unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
    return sample;
}

void expectNear(const Sample& got, const Sample& want, const std::string& what) {
    EXPECT_NEAR(got.y, want.y, 1) << what << " luma";
    EXPECT_NEAR(got.cb, want.cb, 1) << what << " Cb";
    EXPECT_NEAR(got.cr, want.cr, 1) << what << " Cr";
}

// BT.709 reference values (8-bit, rounded) for the primaries, secondaries, black, white and mid grey.
struct Reference {
    const char* name;
    Rgb rgb;
    Sample video;
    Sample full;
};
const Reference kReferences[] = {
    {"black", {0, 0, 0}, {16, 128, 128}, {0, 128, 128}},
    {"white", {255, 255, 255}, {235, 128, 128}, {255, 128, 128}},
    {"grey", {128, 128, 128}, {126, 128, 128}, {128, 128, 128}},
    {"red", {255, 0, 0}, {63, 102, 240}, {54, 99, 255}},
    {"green", {0, 255, 0}, {173, 42, 26}, {182, 30, 13}},
    {"blue", {0, 0, 255}, {32, 240, 118}, {18, 255, 116}},
    {"yellow", {255, 255, 0}, {219, 16, 138}, {237, 1, 140}},
    {"cyan", {0, 255, 255}, {188, 154, 16}, {201, 157, 1}},
    {"magenta", {255, 0, 255}, {78, 214, 230}, {73, 226, 243}},
};

}  // namespace

TEST(YpCbCrConversion, VideoRangeDestinationMatchesBt709ReferenceValues) {
    for (const auto& reference : kReferences) {
        auto buffer = makeBuffer(64, 36);
        solid(64, 36, reference.rgb)
            .convertedFromRGBA888To420Yp8_CbCr8(*buffer, CGImage::ColorChannelMap::bgra());
        EXPECT_FALSE(buffer->isLocked());
        expectNear(sampleAt(*buffer, 0, 0), reference.video, reference.name);
        expectNear(sampleAt(*buffer, 63, 35), reference.video, reference.name);
    }
}

TEST(YpCbCrConversion, FullRangeDescriptorMatchesBt709ReferenceValues) {
    const auto& full =
        CGImage::ARGBToYpCbCrConversionInfo::shared(CGImage::ARGBToYpCbCrConversionInfo::Range::full);
    for (const auto& reference : kReferences) {
        CGImage image = solid(4, 2, reference.rgb, "argb");
        std::vector<std::uint8_t> luma(8), chroma(4);
        YpCbCrImageBuffer source{const_cast<std::uint8_t*>(image.data()), 2, 4, 16};
        ASSERT_EQ(convertARGB8888To420Yp8_CbCr8(source, {luma.data(), 2, 4, 4}, {chroma.data(), 1, 2, 4},
                                                full, {0, 1, 2, 3}),
                  kvImageNoError);
        expectNear({luma[0], chroma[0], chroma[1]}, reference.full, reference.name);
    }
}

TEST(YpCbCrConversion, EveryChannelOrderGivesTheSameResult) {
    const Rgb colour{200, 60, 30};
    struct Case {
        CGImage::ColorChannelMap map;
        const char* order;
    };
    const Case cases[] = {{CGImage::ColorChannelMap::argb(), "argb"},
                          {CGImage::ColorChannelMap::abgr(), "abgr"},
                          {CGImage::ColorChannelMap::rgba(), "rgba"},
                          {CGImage::ColorChannelMap::bgra(), "bgra"},
                          {CGImage::ColorChannelMap::custom{{2, 0, 1, 3}}, "garb"}};
    auto expected = makeBuffer(6, 4);
    solid(6, 4, colour).convertedFromRGBA888To420Yp8_CbCr8(*expected, CGImage::ColorChannelMap::bgra());
    const Sample want = sampleAt(*expected, 0, 0);
    for (const auto& c : cases) {
        auto buffer = makeBuffer(6, 4);
        solid(6, 4, colour, c.order).convertedFromRGBA888To420Yp8_CbCr8(*buffer, c.map);
        const Sample got = sampleAt(*buffer, 5, 3);
        EXPECT_EQ(got.y, want.y) << c.order;
        EXPECT_EQ(got.cb, want.cb) << c.order;
        EXPECT_EQ(got.cr, want.cr) << c.order;
    }
    EXPECT_EQ(CGImage::ColorChannelMap(CGImage::ColorChannelMap::custom{{9, 8, 7, 6}}).indices(),
              (std::array<std::uint8_t, 4>{9, 8, 7, 6}));
}

TEST(YpCbCrConversion, ChromaAveragesEachBlockAndOddEdgesUseTheirOwnPixels) {
    // 3 x 3 image: black except the last column and last row, which are white. The chroma plane has
    // 2 x 2 samples, sized from the luma; the bytes beyond them stay untouched.
    const std::size_t size = 3;
    std::vector<std::uint8_t> pixels(size * size * 4, 0);
    for (std::size_t y = 0; y < size; ++y) {
        for (std::size_t x = 0; x < size; ++x) {
            if (x == 2 || y == 2) std::fill_n(pixels.begin() + (y * size + x) * 4, 3, 255);
            pixels[(y * size + x) * 4 + 3] = 255;
        }
    }
    CGImage image(size, size, size * 4, std::move(pixels));
    auto buffer = makeBuffer(3, 3);
    image.convertedFromRGBA888To420Yp8_CbCr8(*buffer, CGImage::ColorChannelMap::bgra());
    EXPECT_EQ(sampleAt(*buffer, 0, 0).y, 16);
    EXPECT_EQ(sampleAt(*buffer, 2, 0).y, 235);
    EXPECT_EQ(sampleAt(*buffer, 2, 2).y, 235);
    for (auto [x, y] : {std::pair{0, 0}, {2, 0}, {0, 2}, {2, 2}}) {
        EXPECT_EQ(sampleAt(*buffer, x, y).cb, 128);
        EXPECT_EQ(sampleAt(*buffer, x, y).cr, 128);
    }
}

TEST(YpCbCrConversion, TooSmallOrUnplanarDestinationIsAnErrorAndNothingIsWritten) {
    auto small = makeBuffer(32, 16);
    try {
        solid(33, 16, {255, 255, 255})
            .convertedFromRGBA888To420Yp8_CbCr8(*small, CGImage::ColorChannelMap::bgra());
        ADD_FAILURE() << "a larger image was accepted";
    } catch (const CGImage::ConversionError& error) {
        EXPECT_EQ(error, CGImage::ConversionError(
                             CGImage::ConversionError::conversionFailedWithError{kvImageBufferSizeMismatch}));
        EXPECT_EQ(error.errorCode(), 5);
    }
    EXPECT_FALSE(small->isLocked());
    EXPECT_EQ(sampleAt(*small, 0, 0).y, 0);

    auto packed = makeBuffer(32, 16, kCVPixelFormatType_32BGRA);
    try {
        solid(8, 8, {1, 2, 3}).convertedFromRGBA888To420Yp8_CbCr8(*packed, CGImage::ColorChannelMap::bgra());
        ADD_FAILURE() << "a packed buffer was written as planes";
    } catch (const CGImage::ConversionError& error) {
        EXPECT_EQ(error.errorMessage(), "Failed getting base address of plane with index: 0");
        EXPECT_EQ(error.errorCode(), 3);
    }
    EXPECT_FALSE(packed->isLocked());

    auto buffer = makeBuffer(8, 8);
    EXPECT_THROW(
        solid(8, 8, {1, 2, 3})
            .convertedFromRGBA888To420Yp8_CbCr8(*buffer, CGImage::ColorChannelMap::custom{{0, 0, 1, 2}}),
        CGImage::ConversionError);
    EXPECT_THROW(CGImage().convertedFromRGBA888To420Yp8_CbCr8(*buffer, CGImage::ColorChannelMap::bgra()),
                 CGImage::ConversionError);
}

TEST(YpCbCrConversion, ConverterRefusesMissingPlanesAndShortChromaRows) {
    const auto& video = CGImage::ARGBToYpCbCrConversionInfo::shared();
    CGImage image = solid(4, 4, {10, 20, 30});
    YpCbCrImageBuffer source{const_cast<std::uint8_t*>(image.data()), 4, 4, 16};
    std::vector<std::uint8_t> luma(16, 7), chroma(8, 7);
    EXPECT_EQ(convertARGB8888To420Yp8_CbCr8(source, {luma.data(), 4, 4, 4}, {nullptr, 2, 2, 4}, video,
                                            {3, 2, 1, 0}),
              kvImageNullPointerArgument);
    // Chroma rows of 3 bytes cannot hold two Cb/Cr pairs.
    EXPECT_EQ(convertARGB8888To420Yp8_CbCr8(source, {luma.data(), 4, 4, 4}, {chroma.data(), 2, 2, 3}, video,
                                            {3, 2, 1, 0}),
              kvImageBufferSizeMismatch);
    EXPECT_EQ(luma, std::vector<std::uint8_t>(16, 7));
    EXPECT_EQ(chroma, std::vector<std::uint8_t>(8, 7));
}

TEST(YpCbCrConversion, ErrorsCarryTheirDomainCodesAndMessages) {
    using E = CGImage::ConversionError;
    struct Case {
        E error;
        std::int64_t code;
        const char* message;
    };
    const Case cases[] = {
        {E::failedLockingPixelBufferBaseAddress{-6661}, 1, "Locking pixel buffer base address failed: -6661"},
        {E::failedGettingBaseAddress{1}, 3, "Failed getting base address of plane with index: 1"},
        {E::conversionFailedWithError{-21774}, 5, "Conversion failed: -21774"},
        {E::conversionGenerationFailedWithError{-21773}, 6, "Conversion generation failed: -21773"},
        {E::failedCreatingSourceImageFormat{}, 0, "Creating source image format failed."},
        {E::failedGettingImageBuffer{}, -1, "No image buffer found."},
        {E::failedCreatingContext{}, 4, "Failed creating graphics context."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.errorDomain(), "CVPixelBuffer.Conversion");
        EXPECT_EQ(c.error.errorCode(), c.code) << c.message;
        EXPECT_EQ(c.error.errorMessage(), c.message);
    }
}

TEST(ConversionDescriptor, IsMadeOnceAcrossThreadsAndAFailedMakingIsRetried) {
    CGImage::ARGBToYpCbCrConversionInfo::Slot slot;
    std::atomic<int> makings{0};
    EXPECT_THROW(slot.get([&]() -> ARGBToYpCbCrConversion {
        ++makings;
        return CGImage::ARGBToYpCbCrConversionInfo::generate(
            kYpCbCrMatrix_ITU_R_709_2, YpCbCrPixelRange{16, 300, 128, 224, 16, 235, 16, 240});
    }),
                 CGImage::ConversionError);

    std::vector<std::thread> threads;
    std::vector<const ARGBToYpCbCrConversion*> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            seen[i] = &slot.get([&] {
                ++makings;
                return CGImage::ARGBToYpCbCrConversionInfo::generate(kYpCbCrMatrix_ITU_R_709_2,
                                                                     kYpCbCrVideoRange);
            });
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(makings.load(), 2);
    for (const auto* descriptor : seen) EXPECT_EQ(descriptor, seen.front());
    EXPECT_EQ(&CGImage::ARGBToYpCbCrConversionInfo::shared(), &CGImage::ARGBToYpCbCrConversionInfo::shared());
}

TEST(YpCbCrConversion, VectorRowsGiveExactlyThePlainLoopsResult) {
    if (!YpCbCrRows::vectorRowsAvailable())
        GTEST_SKIP() << "this processor has no AVX2: only the plain loops run";
    // Odd sizes that are no multiple of the vector widths, random bytes, every byte order, both ranges.
    const std::size_t width = 1923, height = 37;
    std::vector<std::uint8_t> pixels(width * height * 4);
    std::uint32_t state = 99;
    for (auto& byte : pixels) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    const std::vector<CGImage::ColorChannelMap> maps = {
        CGImage::ColorChannelMap::bgra(), CGImage::ColorChannelMap::argb(), CGImage::ColorChannelMap::rgba(),
        CGImage::ColorChannelMap::abgr()};
    // Limits the values reach past (so the clamps act) and limits no value reaches.
    const YpCbCrPixelRange narrowLimits{16, 219, 128, 224, 40, 200, 60, 190};
    for (const auto& range : {kYpCbCrVideoRange, kYpCbCrFullRange, narrowLimits}) {
        ARGBToYpCbCrConversion conversion;
        ASSERT_EQ(ARGBToYpCbCrConversion::generate(kYpCbCrMatrix_ITU_R_709_2, range, &conversion),
                  kvImageNoError);
        for (const auto& map : maps) {
            auto convert = [&] {
                std::vector<std::uint8_t> luma(width * height),
                    chroma(((width + 1) / 2) * 2 * ((height + 1) / 2));
                const YpCbCrImageBuffer source{pixels.data(), height, width, width * 4};
                const YpCbCrImageBuffer lumaPlane{luma.data(), height, width, width};
                const YpCbCrImageBuffer chromaPlane{chroma.data(), (height + 1) / 2, (width + 1) / 2,
                                                    ((width + 1) / 2) * 2};
                EXPECT_EQ(
                    convertARGB8888To420Yp8_CbCr8(source, lumaPlane, chromaPlane, conversion, map.indices()),
                    kvImageNoError);
                luma.insert(luma.end(), chroma.begin(), chroma.end());
                return luma;
            };
            const auto vector = convert();
            YpCbCrRows::ScopedPlainRows plain;
            EXPECT_EQ(vector, convert());
        }
    }
}

TEST(YpCbCrConversion, WeightsOutsideTheVectorFormKeepToThePlainLoops) {
    const std::uint16_t fitting[4] = {0, 47, 157, 16};
    const std::uint16_t pairTooHeavy[4] = {200, 100, 0, 0};
    const std::int32_t cb[4] = {0, -6596, -22173, 28770};
    const std::int32_t tooWide[4] = {0, -40000, 0, 40000};
    EXPECT_TRUE(YpCbCrRows::rowPairWeights(fitting, 4224, 16, 235, cb, cb, 0, 16, 240));
    EXPECT_FALSE(YpCbCrRows::rowPairWeights(pairTooHeavy, 4224, 16, 235, cb, cb, 0, 16, 240));
    EXPECT_FALSE(YpCbCrRows::rowPairWeights(fitting, 4224, 16, 235, tooWide, cb, 0, 16, 240));
    // An offset past what the vector form's 32-bit lanes hold.
    EXPECT_FALSE(YpCbCrRows::rowPairWeights(fitting, 4224, 16, 235, cb, cb,
                                            std::numeric_limits<std::int32_t>::max(), 16, 240));
}

TEST(YpCbCrConversion, VectorRowsClampOnlyWhereAValueReachesALimit) {
    const std::uint16_t luma[4] = {0, 47, 157, 16};  // sum 220: 16 + 0..220 at most
    const std::int32_t cb[4] = {0, -6596, -22173, 28770};
    const std::int32_t cr[4] = {0, 28770, -26134, -2636};
    const std::int32_t centre = (128 << 18) + (1 << 17);
    struct Case {
        std::uint8_t lumaLo, lumaHi;
        std::int32_t chromaLo, chromaHi;
        bool clampLuma, clampChroma;
    };
    const Case cases[] = {{16, 236, 0, 255, false, false},
                          {17, 236, 0, 255, true, false},
                          {16, 234, 0, 255, true, false},
                          {16, 236, 20, 255, false, true},
                          {16, 236, 0, 230, false, true}};
    for (const auto& each : cases) {
        const auto weights = YpCbCrRows::rowPairWeights(luma, 4224, each.lumaLo, each.lumaHi, cb, cr, centre,
                                                        each.chromaLo, each.chromaHi);
        ASSERT_TRUE(weights);
        EXPECT_EQ(weights->clampLuma, each.clampLuma) << int(each.lumaLo) << "-" << int(each.lumaHi);
        EXPECT_EQ(weights->clampChroma, each.clampChroma) << each.chromaLo << "-" << each.chromaHi;
    }
}
