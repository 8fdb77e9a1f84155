// Images: resizing, scaling, tinting and JPEG data, checked on the pixels.
#include <gtest/gtest.h>

#include <cmath>

#include "Common/AppKit/ImageHelpers.h"

using namespace platform;

namespace {

constexpr RGBA8 kRed{255, 0, 0, 255};
constexpr RGBA8 kBlue{0, 0, 255, 255};
constexpr RGBA8 kClear{0, 0, 0, 0};

// An image `width` × `height` whose left half is opaque red and right half transparent.
NSImage halfRed(double width, double height) {
    NSImage image(CGSize{width, height});
    NSImageFocus focus(image);
    focus.setColor(NSColor::colorWithRed(1, 0, 0, 1));
    focus.fillRect(CGRectMake(0, 0, width / 2, height));
    return image;
}

TEST(ImageResizing, RefusesSizesWithoutAreaAndStretchesOtherwise) {
    const NSImage image = halfRed(2, 2);
    for (const CGSize size : {CGSize{0, 10}, CGSize{10, 0}, CGSize{-1, 10}, CGSize{10, std::nan("")}}) {
        EXPECT_THROW(resized(image, size), NSImageError) << size.width << "x" << size.height;
    }
    NSImage templateImage = image;
    templateImage.setTemplate(true);
    const NSImage big = resized(templateImage, CGSize{10, 10});
    EXPECT_EQ(big.size(), (CGSize{10, 10}));
    EXPECT_EQ(big.pixelsWide(), 10);
    EXPECT_TRUE(big.isTemplate());
    EXPECT_FALSE(resized(image, CGSize{4, 4}).isTemplate());
    // Stretched: the left half red, the right half transparent, at the new size.
    EXPECT_EQ(big.pixelAt(0, 0), kRed);
    EXPECT_EQ(big.pixelAt(1, 9), kRed);
    EXPECT_EQ(big.pixelAt(9, 5), kClear);
}

TEST(ImageScaling, FitsKeepingTheAspectRatioInWholePoints) {
    const struct {
        CGSize image;
        CGSize target;
        std::optional<CGSize> expected;  // absent: invalidSize
    } cases[] = {
        {{200, 100}, {100, 100}, CGSize{100, 50}},
        {{100, 200}, {100, 100}, CGSize{50, 100}},
        {{3, 2}, {1, 1}, CGSize{1, 1}},
        {{30, 20}, {100, 10}, CGSize{15, 10}},
        {{0, 0}, {10, 10}, std::nullopt},
        {{10, 0}, {10, 10}, std::nullopt},
        {{100, 100}, {0, 50}, std::nullopt},  // fitted to nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image.width << "x" << c.image.height);
        NSImage image(c.image);
        if (!c.expected) {
            EXPECT_THROW(scaled(image, c.target), NSImageError);
            continue;
        }
        EXPECT_EQ(scaled(image, c.target).size(), *c.expected);
    }
}

TEST(ImageTinting, PaintsWhereTheImageHasPixelsAtTheColoursOpacity) {
    NSImage image = halfRed(20, 10);
    image.setTemplate(true);

    const NSImage opaque = tinted(image, NSColor::colorWithRed(0, 0, 1, 1));
    EXPECT_EQ(opaque.size(), image.size());
    EXPECT_FALSE(opaque.isTemplate());
    EXPECT_EQ(opaque.pixelAt(2, 5), kBlue);
    EXPECT_EQ(opaque.pixelAt(15, 5), kClear) << "transparent pixels stay transparent";
    EXPECT_EQ(image.pixelAt(2, 5), kRed) << "the source image is untouched";

    const NSImage half = tinted(image, NSColor::colorWithRed(0, 0, 1, 0.5));
    // The half-transparent paint mixes with the red beneath, and the result is drawn at half opacity.
    const RGBA8 faded = half.pixelAt(2, 5);
    EXPECT_NEAR(faded.alpha, 128, 1);
    EXPECT_NEAR(faded.red, 128, 2);
    EXPECT_EQ(faded.green, 0);
    EXPECT_NEAR(faded.blue, 128, 2);
    EXPECT_EQ(half.pixelAt(15, 5), kClear);
    EXPECT_FALSE(half.isTemplate());

    const NSImage none = tinted(image, NSColor::colorWithRed(0, 0, 1, 0));
    EXPECT_EQ(none.size(), image.size());
    for (int x = 0; x < 20; x += 3) EXPECT_EQ(none.pixelAt(x, 5), kClear);
}

TEST(ImageJpegData, EncodesThePixelsAndNothingForAnEmptyImage) {
    NSImage image(CGSize{16, 8});
    {
        NSImageFocus focus(image);
        focus.setColor(NSColor::colorWithRed(0, 0.5, 1, 1));
        focus.fillRect(CGRectMake(0, 0, 16, 8));
    }
    const auto data = jpegData(image);
    ASSERT_TRUE(data);
    ASSERT_GT(data->size(), 2u);
    EXPECT_EQ((*data)[0], 0xFF);
    EXPECT_EQ((*data)[1], 0xD8);
    const auto decoded = imageFromJPEGData(*data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), (CGSize{16, 8}));
    const RGBA8 pixel = decoded->pixelAt(8, 4);
    EXPECT_NEAR(pixel.red, 0, 3);
    EXPECT_NEAR(pixel.green, 128, 3);
    EXPECT_NEAR(pixel.blue, 255, 3);

    EXPECT_FALSE(jpegData(NSImage(CGSize{0, 0})));
    EXPECT_FALSE(imageFromJPEGData({0x00, 0x01, 0x02}));
}

}  // namespace
