/*
 * Checks that the camera's identity keeps its fixed value and text form, and that UUID parsing
 * accepts that form strictly.
 */
#include <gtest/gtest.h>

#include "CameraExtensionCommon/DeviceIdentity.h"

TEST(DeviceIdentity, IsTheFixedIdentifierInItsUpperCaseTextForm) {
    EXPECT_EQ(VirtualCameraExtension::deviceUUID().uuidString(), "54E37095-DA8C-4CE4-A5A3-3E8BA152F7BD");
    // Equal addresses show that both calls return one shared object, not a fresh copy.
    EXPECT_EQ(&VirtualCameraExtension::deviceUUID(), &VirtualCameraExtension::deviceUUID());
}

TEST(UUID, ParsesEitherCaseAndRejectsOtherTexts) {
    const auto lower = platform::UUID::fromString("54e37095-da8c-4ce4-a5a3-3e8ba152f7bd");
    ASSERT_TRUE(lower);
    EXPECT_EQ(*lower, VirtualCameraExtension::deviceUUID());
    // In order: empty, no hyphens, a non-hex last digit, an underscore for the last hyphen, one
    // digit too many.
    for (const char* bad :
         {"", "54E37095DA8C4CE4A5A33E8BA152F7BD", "54E37095-DA8C-4CE4-A5A3-3E8BA152F7BG",
          "54E37095-DA8C-4CE4-A5A3_3E8BA152F7BD", "54E37095-DA8C-4CE4-A5A3-3E8BA152F7BDA"}) {
        EXPECT_FALSE(platform::UUID::fromString(bad)) << bad;
    }
    const auto random = platform::UUID::random();
    EXPECT_EQ(platform::UUID::fromString(random.uuidString()), random);
    EXPECT_NE(random, platform::UUID::random());
}
