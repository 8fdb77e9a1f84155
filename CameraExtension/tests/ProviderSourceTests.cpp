// Start-up of the camera: the provider and device sources, their properties, the landing image and the
// failures that stop the extension.
#include <png.h>

#include <cstdlib>
#include <filesystem>

#include "CameraExtension/tests/CameraFixture.h"

using CameraExtensionCommon::Property;

using namespace std::chrono_literals;

namespace {

// Adds nothing to CameraFixture; the separate name only groups the start-up tests. Each test calls
// start itself, because several of them change the configuration first or expect the start to
// fail.
class ProviderSourceTest : public CameraFixture {};

// Writes a picture of rows of blue, green, red, alpha pixels as a PNG.
void writePNG(const std::filesystem::path& file, std::uint32_t width, std::uint32_t height,
              const std::vector<std::uint8_t>& bgra) {
    // libpng's simplified API wants the struct zeroed and the version set before the call. The row
    // stride of 0 asks for tightly packed rows, so the data must hold width * height * 4 bytes. A
    // failed ASSERT ends just this helper; the calling test goes on without the picture.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGRA;
    ASSERT_TRUE(png_image_write_to_file(&image, file.c_str(), 0, bgra.data(), 0, nullptr));
}

// Owns a fresh folder under /tmp for the life of the object, so a test's pictures disappear even
// when an assertion returns early from the test body.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        // mkdtemp overwrites the six X characters with a unique suffix, so the pattern has to be a
        // writable array and not a string literal.
        char pattern[] = "/tmp/landing-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

}  // namespace

// The log lines are compared as a whole and in order, so moving, adding or dropping a start-up
// line breaks this test. It runs on the fixture's default configuration, in which the log is
// pulled, as the last check confirms.
TEST_F(ProviderSourceTest, StartsWithItsLogLinesAndAnswersProviderAndDeviceProperties) {
    start();
    EXPECT_EQ(inBandLines(),
              (std::vector<std::string>{"Buffer pool created.", "Landing page initialized.",
                                        "Device Vistrel created.",
                                        "Stream source and stream sink initialized and added to device.",
                                        "Log delivery started.", "Device source successfully initialized."}));
    // Properties are answered on request: an empty set of names gives an empty dictionary.
    EXPECT_TRUE(camera->providerProperties({}).propertiesDictionary.empty());
    EXPECT_EQ(camera->providerProperties({CMIOExtensionPropertyProviderManufacturer}).manufacturer(),
              "quolt inc.");
    camera->connectClient(std::make_shared<CMIOExtensionClient>(platform::UUID::random(), 42));

    // The two device properties are asked for one at a time and the other must stay unset, so a
    // source that filled in everything it knows would fail here.
    const auto model = device().deviceProperties({CMIOExtensionPropertyDeviceModel});
    EXPECT_EQ(model.model(), "Vistrel Virtual Camera");
    EXPECT_FALSE(model.transportType());
    const auto transport = device().deviceProperties({CMIOExtensionPropertyDeviceTransportType});
    EXPECT_EQ(transport.transportType(), kIOAudioDeviceTransportTypeVirtual);
    EXPECT_FALSE(transport.model());

    // Hosts find the device by its identifier and its streams by name.
    EXPECT_EQ(device().device()->deviceID(), VirtualCameraExtension::deviceUUID());
    EXPECT_EQ(device().device()->legacyDeviceID(), "54E37095-DA8C-4CE4-A5A3-3E8BA152F7BD");
    EXPECT_EQ(device().streamSource()->stream()->localizedName(), "quolt.camera.extension.video.source");
    EXPECT_EQ(device().streamSink()->stream()->localizedName(), "quolt.camera.extension.video.sink");
    EXPECT_TRUE(device().streamLogger()->isPulled());
}

// In push mode the waiting lines appear in the log property as one text, for the first time 500 ms
// after the start. Until then the property reads as empty text.
TEST_F(ProviderSourceTest, InPushModeTheHostReadsBatchesOfLogLines) {
    start([](TestConfiguration& configuration) { configuration.mode = LogCollectionMode::push; });
    const auto logg = Property::log.selectorName();
    EXPECT_EQ(CMIOObject::stringProperty(sourceID(), logg), "");
    env.advance(500ms);
    const auto batch = CMIOObject::stringProperty(sourceID(), logg).value_or("");
    // The lines of a batch are joined by `>//<`, and the blank after it opens the next line. All
    // start-up lines fit into this first batch, so the last of them also ends the text.
    EXPECT_NE(batch.find("Buffer pool created.>//< "), std::string::npos);
    EXPECT_TRUE(batch.ends_with("Device source successfully initialized."));
    // A pull asked of a pushing log answers that it is not supported.
    ASSERT_EQ(CMIOObject::setStringProperty(sourceID(), "any", logg), 0);
    // The write above succeeds, since any text written to the log property counts as a request;
    // the refusal shows up as the value read afterwards.
    EXPECT_EQ(CMIOObject::stringProperty(sourceID(), logg),
              "<Pull collection mode not supported by configuration.>");
}

// A failed start reports the same text twice: in the StartFailure that reaches the caller and as
// one line in the fault log. ADD_FAILURE covers the case that no exception comes at all.
TEST_F(ProviderSourceTest, AMissingLandingPictureStopsTheStart) {
    try {
        start([](TestConfiguration& configuration) { configuration.asset = "missing_picture"; });
        ADD_FAILURE() << "started without its landing picture";
    } catch (const ProviderSource::StartFailure& failure) {
        EXPECT_STREQ(failure.what(), "Failed starting camera extension: Landing page asset was not found.");
    }
    EXPECT_EQ(
        faultLines,
        (std::vector<std::string>{"Failed starting camera extension: Landing page asset was not found."}));
}

TEST_F(ProviderSourceTest, AFrameRateOutsideOneToAThousandIsRefused) {
    // Above a billion frames a second the frame timer's period would be zero.
    for (const std::int64_t rate : {std::int64_t{1001}, std::int64_t{2'000'000'000}, INT64_MAX}) {
        // 1001 is the first value past the limit. At 2,000,000,000 a whole-number division of
        // 1,000,000,000 ns by the rate gives 0, and INT64_MAX covers the end of the range. The
        // message ends with the refused rate.
        try {
            start([rate](TestConfiguration& configuration) { configuration.rate = rate; });
            ADD_FAILURE() << rate;
        } catch (const ProviderSource::StartFailure& failure) {
            EXPECT_EQ(
                std::string(failure.what()),
                "Failed starting camera extension: The frame rate must be at most 1000 frames per second: " +
                    std::to_string(rate));
        }
    }
}

TEST_F(ProviderSourceTest, AFrameRateBelowOneIsRefused) {
    // 0 is the first value below the limit and -30 a negative one. The literals are ints that
    // widen to the 64-bit rate.
    for (const std::int64_t rate : {0, -30}) {
        try {
            start([rate](TestConfiguration& configuration) { configuration.rate = rate; });
            ADD_FAILURE() << rate;
        } catch (const ProviderSource::StartFailure& failure) {
            EXPECT_EQ(
                std::string(failure.what()),
                "Failed starting camera extension: The frame rate must be at least 1 frame per second: " +
                    std::to_string(rate));
        }
    }
}

TEST(LandingPage, TheShippedPictureFillsTheWholeBufferOpaque) {
    VirtualCameraExtension::VoveveConfiguration configuration;
    // No search folders are passed, so the picture comes from the default lookup under the default
    // asset name.
    const auto buffer = LandingPage::makeBuffer(configuration, kCVPixelFormatType_32BGRA);
    ASSERT_EQ(buffer->width(), 1920u);
    ASSERT_EQ(buffer->height(), 1080u);
    ASSERT_EQ(buffer->lockBaseAddress(kCVPixelBufferLock_ReadOnly), 0);
    bool opaque = true;
    for (std::size_t y = 0; y < 1080; ++y) {
        // Rows are found through bytesPerRow, because a pixel buffer may pad them beyond 1920 * 4
        // bytes. Byte 3 of a BGRA pixel is its alpha. One flag gathers the result of all 2,073,600
        // pixels, so a failure is reported once.
        const std::uint8_t* row = buffer->baseAddress() + y * buffer->bytesPerRow();
        for (std::size_t x = 0; x < 1920; ++x) opaque = opaque && row[x * 4 + 3] == 255;
    }
    EXPECT_TRUE(opaque);
    buffer->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
}

// The 2x1 picture grows to 1920x1080, so each source pixel spans 960 columns, with centres at x =
// 480 and x = 1440. Blending happens between those centres; outside them the colours are exact.
// All rows look alike, because the source has a single one.
TEST(LandingPage, ThePictureIsStretchedAndFlattenedOverBlack) {
    TemporaryFolder folder;
    // Left half opaque red, right half white at alpha 128.
    writePNG(folder.path / "no_producer.png", 2, 1, {0, 0, 255, 255, 255, 255, 255, 128});
    VirtualCameraExtension::VoveveConfiguration configuration;
    const auto buffer = LandingPage::makeBuffer(configuration, kCVPixelFormatType_32BGRA, {folder.path});
    ASSERT_EQ(buffer->lockBaseAddress(kCVPixelBufferLock_ReadOnly), 0);
    auto pixel = [&](std::size_t x, std::size_t y) {
        const std::uint8_t* at = buffer->baseAddress() + y * buffer->bytesPerRow() + x * 4;
        return std::vector<int>{at[0], at[1], at[2], at[3]};
    };
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 255, 255}));
    // Column 479 has its middle at 479.5, just left of the red centre, so it is still pure red.
    // Row 1079 shows that the stretch reaches the bottom.
    EXPECT_EQ(pixel(479, 1079), (std::vector<int>{0, 0, 255, 255}));
    // White at alpha 128 over black gives 255 * 128 / 255 = 128 in each colour, while the alpha of
    // the result is 255.
    EXPECT_EQ(pixel(1919, 0), (std::vector<int>{128, 128, 128, 255}));
    EXPECT_EQ(pixel(1440, 540), (std::vector<int>{128, 128, 128, 255}));
    EXPECT_EQ(pixel(960, 540)[3], 255);  // the blend between them is opaque too
    buffer->unlockBaseAddress(kCVPixelBufferLock_ReadOnly);
}

TEST(LandingPage, UnreadableOrOversizedPicturesAndUndrawableFormatsAreRefused) {
    TemporaryFolder folder;
    VirtualCameraExtension::VoveveConfiguration configuration;
    {
        std::FILE* file = std::fopen((folder.path / "no_producer.png").c_str(), "wb");
        std::fputs("not a picture", file);
        std::fclose(file);
    }
    // Gives the error that makeBuffer throws, or nullopt when the buffer is made. The folder is
    // captured, so each call meets the picture that was written last.
    auto failure = [&](OSType format) -> std::optional<DeviceSourceError> {
        try {
            LandingPage::makeBuffer(configuration, format, {folder.path});
        } catch (const DeviceSourceError& error) {
            return error;
        }
        return std::nullopt;
    };
    EXPECT_EQ(failure(kCVPixelFormatType_32BGRA), DeviceSourceError(DeviceSourceError::imageLoadingFailed{}));
    // A height of 1 keeps the file small while its width goes one past the limit. The error is the
    // same as for a file that is no picture.
    writePNG(folder.path / "no_producer.png", LandingPage::maximumSide + 1, 1,
             std::vector<std::uint8_t>((LandingPage::maximumSide + 1) * 4, 0));
    EXPECT_EQ(failure(kCVPixelFormatType_32BGRA), DeviceSourceError(DeviceSourceError::imageLoadingFailed{}));
    writePNG(folder.path / "no_producer.png", 1, 1, {1, 2, 3, 255});
    // From here on the picture is a valid 1x1 one, so the next two refusals come from the format
    // alone. The planar video format fails at the drawing context; the unknown code fails when the
    // pixel buffer is acquired, and the error carries the CoreVideo status.
    EXPECT_EQ(failure(kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange),
              DeviceSourceError(DeviceSourceError::acquiringGraphicsContextFailed{}));
    EXPECT_EQ(failure(fourCC("nope")),
              DeviceSourceError(DeviceSourceError::acquiringPixelBufferFailed{kCVReturnInvalidPixelFormat}));
    // The same picture succeeds as BGRA, which proves that the format caused the two errors above.
    EXPECT_EQ(failure(kCVPixelFormatType_32BGRA), std::nullopt);
}

// The code depends on the case and not on the value it carries: -5 comes with code 1, -6661 with
// code 4. Inserting or reordering cases would shift these numbers and the raw value 3 as well.
TEST(DeviceSourceError, CodesFollowTheListOfCasesAndMessagesCarryTheirValues) {
    EXPECT_EQ(DeviceSourceError(DeviceSourceError::creatingPixelBufferPoolFailed{-5}).errorCode(), 1);
    EXPECT_EQ(DeviceSourceError(DeviceSourceError::acquiringPixelBufferFailed{-6661}).errorCode(), 4);
    EXPECT_EQ(DeviceSourceError(DeviceSourceError::acquiringPixelBufferFailed{-6661}).localizedDescription(),
              "Acquiring pixel buffer failed: -6661");
    EXPECT_EQ(DeviceSourceError(DeviceSourceError::streamUnexpectedlyNil{}).localizedDescription(),
              "Stream was unexpectedly found to be nil.");
    EXPECT_EQ(DeviceSourceError::fromRawValue(3), DeviceSourceError(DeviceSourceError::imageLoadingFailed{}));
    EXPECT_EQ(DeviceSourceError(DeviceSourceError::streamUnexpectedlyNil{}).errorDomain(),
              "CameraExtension.DeviceSource");
}

// Whole values get `.0` added, and 0.1 stays `0.1` instead of showing the digits of its binary
// approximation. Infinity and NaN come out as bare words without a fraction.
TEST(LogSeconds, AreWrittenShortestWithAFractionalPart) {
    EXPECT_EQ(formatLogSeconds(5), "5.0");
    EXPECT_EQ(formatLogSeconds(0.25), "0.25");
    EXPECT_EQ(formatLogSeconds(0), "0.0");
    EXPECT_EQ(formatLogSeconds(0.1), "0.1");
    EXPECT_EQ(formatLogSeconds(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(formatLogSeconds(-std::numeric_limits<double>::infinity()), "-inf");
    EXPECT_EQ(formatLogSeconds(std::numeric_limits<double>::quiet_NaN()), "nan");
}
