// What the camera tools tell a person: a connector's platform status as its four characters, and why a
// recording stops.
#include <gtest/gtest.h>

#include <cstdio>

#include "CameraExtensionHost/Connector.h"
#include "CameraExtensionHost/tools/FrameFiles.h"
#include "CameraExtensionHost/tools/ToolSupport.h"

namespace {

TEST(CameraTools, AStatusShowsAsItsFourCharactersWhereItHasThem) {
    using E = Connector::E;
    const auto said = [](OSStatus status) {
        return ToolSupport::describe(Connector::Error(E::failedStoppingStream{status}));
    };
    // The status is 1937010544, whose bytes 0x73 0x74 0x6F 0x70 spell "stop", so the quoted
    // characters have to appear and the decimal form must not.
    EXPECT_NE(said(kCMIOHardwareNotRunningError).find("Failed stopping stream: 'stop'."), std::string::npos)
        << said(kCMIOHardwareNotRunningError);
    EXPECT_EQ(said(kCMIOHardwareNotRunningError).find(std::to_string(kCMIOHardwareNotRunningError)),
              std::string::npos)
        << "nowhere as a number: " << said(kCMIOHardwareNotRunningError);
    // All four bytes of -1 are 0xFF, and 1 is three zero bytes and a one. Neither gives printable
    // characters, so the decimal number is expected instead.
    EXPECT_NE(said(-1).find("Failed stopping stream: -1."), std::string::npos) << said(-1);
    EXPECT_NE(said(1).find("Failed stopping stream: 1."), std::string::npos) << said(1);
    EXPECT_EQ(ToolSupport::describe(std::runtime_error("plain")), "plain");
}

FrameFiles::Picture grey(std::size_t width, std::size_t height) {
    FrameFiles::Picture picture{width, height, {}, {}, {}};
    picture.y.assign(width * height, 128);
    // Each chroma plane has half the width and half the height: 4x4 gives 16 luma samples and 4 in
    // u and in v. The division is exact only for even sizes.
    picture.u.assign(width * height / 4, 128);
    picture.v.assign(width * height / 4, 128);
    return picture;
}

TEST(CameraTools, ARecordingSaysWhyItStopsWhenTheFrameSizeChanges) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    FrameFiles::Y4MWriter writer(file, 30);
    EXPECT_TRUE(writer.write(grey(4, 4)));
    // Only the width differs, which is enough for a refusal. The refused picture is not counted,
    // so frames() stays at 1.
    EXPECT_FALSE(writer.write(grey(8, 4)));
    EXPECT_EQ(writer.problem(), "the frame size changed from 4x4 to 8x4 (a Y4M recording keeps one size)");
    EXPECT_EQ(writer.frames(), 1u);
    std::fclose(file);
}

}  // namespace
