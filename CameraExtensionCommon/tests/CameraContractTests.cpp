/*
 * Pins down the values a host and the camera must agree on: property codes, selectors, separators,
 * pixel formats and log texts. The expected values are written out as literals, so changing a
 * constant fails here even if the code still agrees with itself. The last test also covers the
 * failing path of format creation, by forcing a platform status and checking that the same status
 * comes out in the error.
 */
#include <gtest/gtest.h>

#include "CameraExtensionCommon/Configuration.h"
#include "CameraExtensionCommon/Property.h"
#include "Platform/coremedia/MediaFaults.h"

using CameraExtensionCommon::Configuration;
using CameraExtensionCommon::ConfigurationError;
using CameraExtensionCommon::Property;

TEST(Property, IsBuiltFromItsExactCodeOnly) {
    EXPECT_EQ(Property::fromRawValue("scpi"), Property::streamingClients);
    EXPECT_EQ(Property::fromRawValue("logg"), Property::log);
    EXPECT_EQ(Property::fromRawValue("dgrp"), Property::disconnectGracePeriod);
    // Near misses on purpose: wrong case, one character short, empty, a trailing space, one
    // character too many. A lookup that ignored case, trimmed or matched by prefix would let one
    // of them through.
    for (const char* other : {"SCPI", "Logg", "scp", "", "scpi ", "dgrpx"}) {
        EXPECT_FALSE(Property::fromRawValue(other)) << other;
    }
}

TEST(Property, NamesSelectorsAndSeparators) {
    struct Row {
        Property property;
        const char* name;
        const char* declared;
        std::uint32_t selector;
    };
    // Each selector is the four characters of the name as big-endian bytes: 's' 0x73, 'c' 0x63,
    // 'p' 0x70, 'i' 0x69 give 0x73637069.
    for (const auto& row : {Row{Property::streamingClients, "scpi", "4cc_scpi_glob_0000", 0x73637069},
                            Row{Property::log, "logg", "4cc_logg_glob_0000", 0x6c6f6767},
                            Row{Property::disconnectGracePeriod, "dgrp", "4cc_dgrp_glob_0000", 0x64677270}}) {
        EXPECT_EQ(row.property.name(), row.name);
        EXPECT_EQ(row.property.rawValue(), row.name);
        EXPECT_EQ(row.property.property().name, row.declared);
        EXPECT_EQ(row.property.selectorName(), row.selector);
        // The platform finds the same property from the host's address.
        EXPECT_EQ(CMIOExtensionProperty::forAddress({row.selector, fourCC("glob"), 0}),
                  row.property.property());
    }
    EXPECT_EQ(Property::logMessagesSeparator, ">//<");
    EXPECT_EQ(Property::streamingClientsSeparator, ",");
    EXPECT_NE(std::hash<Property>{}(Property::log), std::hash<Property>{}(Property::streamingClients));
}

TEST(SupportedVideoCodec, KnowsItsTwoFormats) {
    // The decimal values are four-character codes read as numbers: 875704438 is 0x34323076,
    // "420v", and 1111970369 is 0x42475241, "BGRA".
    EXPECT_EQ(rawValue(SupportedVideoCodec::nv12), 875704438u);
    EXPECT_EQ(rawValue(SupportedVideoCodec::bgra), 1111970369u);
    EXPECT_EQ(supportedVideoCodec(875704438u), SupportedVideoCodec::nv12);
    EXPECT_EQ(supportedVideoCodec(fourCC("BGRA")), SupportedVideoCodec::bgra);
    EXPECT_FALSE(supportedVideoCodec(0));
    EXPECT_FALSE(supportedVideoCodec(fourCC("yuvs")));
}

TEST(LogConstants, AreTheFixedTexts) {
    EXPECT_EQ(LogConstants::unsupportedLogCollectionModeMessage,
              "<Pull collection mode not supported by configuration.>");
    EXPECT_EQ(LogConstants::noLogMessagesAvailableMessage, "");
    EXPECT_EQ(LogConstants::bufferRetriesFailed, "No buffer, giving up retries.");
}

TEST(Configuration, MakesAVideoFormatDescriptionOrThrowsTheStatus) {
    auto description =
        Configuration::makeVideoFormatDescription(rawValue(SupportedVideoCodec::nv12), {1920, 1080});
    ASSERT_TRUE(description);
    EXPECT_EQ(description->codecType(), fourCC("420v"));
    EXPECT_EQ(description->dimensions(), (CMVideoDimensions{1920, 1080}));

    for (OSStatus status : {-12710, -1, 42}) {
        // Declared inside the loop body, so each fault is gone before the next status is set and
        // before the zero-width check below.
        ScopedMediaFault fault(MediaOperation::formatDescriptionCreate, status);
        try {
            Configuration::makeVideoFormatDescription(rawValue(SupportedVideoCodec::bgra), {1920, 1080});
            // Reached only when nothing was thrown; without it a missing error would pass
            // unnoticed.
            ADD_FAILURE() << "no error for " << status;
        } catch (const ConfigurationError& error) {
            EXPECT_EQ(error, ConfigurationError::creatingVideoFormatDescriptionFailed(status));
        }
    }
    // No fault is set here: the zero width alone must be refused. Only the error's type is
    // checked, not its status.
    EXPECT_THROW(Configuration::makeVideoFormatDescription(rawValue(SupportedVideoCodec::bgra), {0, 1080}),
                 ConfigurationError);
}
