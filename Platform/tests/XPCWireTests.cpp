// The XPC stand-in's pieces that need no second process: the frame and value codec with its limits,
// protocol descriptions (type encodings, refinement, checks) and service names and folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Platform/foundation/PlatformPaths.h"
#include "Platform/tests/PlatformTestSupport.h"
#include "Platform/xpc/XPCEndpoint.h"
#include "Platform/xpc/XPCProtocol.h"
#include "Platform/xpc/XPCWire.h"

using namespace platform;
using xpcwire::Frame;
using xpcwire::FrameKind;
using xpcwire::XPCWireError;

namespace {

Frame decodeAll(const std::string& bytes) {
    xpcwire::FrameReader reader;
    reader.append(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    auto frame = reader.next();
    if (!frame) throw std::runtime_error("incomplete");
    return *frame;
}

std::string payload(const std::string& body) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(body.size() >> (8 * i));
    return bytes + body;
}

TEST(XPCWire, MessagesCarryEveryKindOfValueUnchanged) {
    Frame frame;
    frame.kind = FrameKind::message;
    frame.id = 0x1122334455667788u;
    frame.wantsReply = true;
    frame.text = "updateWith:";
    frame.values = {PlistValue(),
                    PlistValue(true),
                    PlistValue(std::int64_t{-5}),
                    PlistValue(2.5),
                    PlistValue("grüße"),
                    PlistValue(PlistValue::Bytes{0, 1, 255}),
                    PlistValue(PlistValue::Date(rt::Duration(1234567891))),
                    PlistValue(PlistValue::Array{PlistValue("a"),
                                                 PlistValue(PlistValue::Dictionary{{"k", PlistValue(1)}})})};
    const Frame back = decodeAll(xpcwire::encodeFrame(frame));
    EXPECT_EQ(back.kind, FrameKind::message);
    EXPECT_EQ(back.id, frame.id);
    EXPECT_TRUE(back.wantsReply);
    EXPECT_EQ(back.text, "updateWith:");
    EXPECT_EQ(back.values, frame.values);
}

TEST(XPCWire, FramesSplitAcrossReadsComeOutWholeAndInOrder) {
    Frame first;
    first.kind = FrameKind::reply;
    first.id = 1;
    Frame second = first;
    second.id = 2;
    second.values = {PlistValue(std::string(100000, 'x'))};
    const std::string bytes = xpcwire::encodeFrame(first) + xpcwire::encodeFrame(second);
    xpcwire::FrameReader reader;
    std::vector<std::uint64_t> ids;
    for (std::size_t at = 0; at < bytes.size(); at += 777) {
        const std::size_t size = std::min<std::size_t>(777, bytes.size() - at);
        reader.append(reinterpret_cast<const std::uint8_t*>(bytes.data() + at), size);
        while (auto frame = reader.next()) ids.push_back(frame->id);
    }
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));
}

struct Malformed {
    const char* name;
    std::string bytes;
};

class XPCWireMalformedTest : public testing::TestWithParam<Malformed> {};

TEST_P(XPCWireMalformedTest, IsRefusedWithAnError) {
    EXPECT_THROW(decodeAll(GetParam().bytes), XPCWireError);
}

std::string nested(int depth) {
    std::string body;
    for (int i = 0; i < depth; ++i) body += std::string("\x08\x01\x00\x00\x00", 5);
    return body + '\x00';
}

INSTANTIATE_TEST_SUITE_P(
    Frames, XPCWireMalformedTest,
    testing::Values(
        Malformed{"oversizedHeader", std::string("\x01\x00\x10\x00", 4)},
        Malformed{"emptyPayload", std::string(4, '\0')}, Malformed{"unknownKind", payload("\x09")},
        Malformed{"textPastTheEnd", payload(std::string("\x01\xff\x00\x00\x00", 5))},
        Malformed{"invalidUtf8", payload(std::string("\x01\x02\x00\x00\x00\xc3\x28", 7))},
        Malformed{"badReplyFlag", payload(std::string("\x04") + std::string(8, '\0') + "\x02" +
                                          std::string(4, '\0') + std::string("\x08\x00\x00\x00\x00", 5))},
        Malformed{"countPastTheEnd", payload(std::string("\x05") + std::string(8, '\0') +
                                             std::string("\x08\xff\xff\xff\x7f", 5))},
        Malformed{"unknownValueTag", payload(std::string("\x05") + std::string(8, '\0') +
                                             std::string("\x08\x01\x00\x00\x00\x63", 6))},
        Malformed{"tooDeep", payload(std::string("\x05") + std::string(8, '\0') + nested(70))},
        Malformed{"repeatedKey",
                  payload(std::string("\x05") + std::string(8, '\0') +
                          std::string("\x08\x01\x00\x00\x00", 5) + std::string("\x09\x02\x00\x00\x00", 5) +
                          std::string("\x01\x00\x00\x00k\x00", 6) + std::string("\x01\x00\x00\x00k\x00", 6))},
        Malformed{"valuesNotAList", payload(std::string("\x05") + std::string(8, '\0') + "\x00")},
        Malformed{"bytesAfterTheEnd", payload(std::string("\x02\x00", 2))}),
    [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST(XPCWire, AnOversizedHeaderIsRefusedBeforeItsPayloadArrives) {
    xpcwire::FrameReader reader;
    const std::uint8_t header[4] = {0x01, 0x00, 0x10, 0x00};  // 1 MiB + 1
    EXPECT_THROW(reader.append(header, 4), XPCWireError);
}

TEST(XPCWire, AMessageLargerThanAFrameIsRefusedWhenEncoded) {
    Frame frame;
    frame.kind = FrameKind::message;
    frame.text = "updateWith:";
    frame.values = {PlistValue(PlistValue::Bytes(xpcwire::kMaxFramePayload, 0))};
    EXPECT_THROW(xpcwire::encodeFrame(frame), XPCWireError);
}

const XPCProtocolRef& base() {
    static const XPCProtocolRef protocol = std::make_shared<const XPCProtocol>(
        "XPCBaseProtocol", std::vector<XPCMethod>{{"pingWith:", {}, std::vector<XPCValueClass>{}}});
    return protocol;
}

TEST(XPCProtocolDescription, TypeEncodingsInThePlatformsForm) {
    const std::vector<std::pair<XPCMethod, std::string>> table = {
        {{"pingWith:", {}, std::vector<XPCValueClass>{}}, "v24@0:8@?<v@?>16"},
        {{"updateWith:", {XPCValueClass::data}, std::nullopt}, "v24@0:8@\"NSData\"16"},
        {{"versionWithCompletionHandler:", {}, std::vector{XPCValueClass::string}},
         "v24@0:8@?<v@?@\"NSString\">16"},
        {{"updatedStateWithCompletionHandler:", {}, std::vector{XPCValueClass::data}},
         "v24@0:8@?<v@?@\"NSData\">16"},
        {{"openWebApp:", {XPCValueClass::string}, std::nullopt}, "v24@0:8@\"NSString\"16"},
        {{"previousSlide", {}, std::nullopt}, "v16@0:8"},
    };
    for (const auto& [method, encoding] : table)
        EXPECT_EQ(method.typeEncoding(), encoding) << method.selector;
}

TEST(XPCProtocolDescription, InterfacesGatherRefinedMethodsAndCheckMessages) {
    auto controlled = std::make_shared<const XPCProtocol>(
        "RemoteControlledXPCProtocol",
        std::vector<XPCMethod>{{"openWebApp:", {XPCValueClass::string}, std::nullopt}},
        std::vector<XPCProtocolRef>{base()});
    const XPCInterface interface(controlled);
    ASSERT_NE(interface.method("pingWith:"), nullptr);
    EXPECT_TRUE(controlled->conformsTo(*base()));
    EXPECT_FALSE(base()->conformsTo(*controlled));
    EXPECT_FALSE(interface.refusal("openWebApp:", {PlistValue("camera")}));
    EXPECT_THAT(*interface.refusal("openWebApp:", {PlistValue(1)}),
                testing::HasSubstr("not of class NSString"));
    EXPECT_THAT(*interface.refusal("openWebApp:", {}), testing::HasSubstr("takes 1 values, not 0"));
    EXPECT_THAT(*interface.refusal("quitApp", {}), testing::HasSubstr("not part of the interface"));
    EXPECT_THAT(*XPCInterface::replyRefusal(*interface.method("pingWith:"), {PlistValue(1)}),
                testing::HasSubstr("takes 0 values"));

    auto clash = std::make_shared<const XPCProtocol>(
        "Clash", std::vector<XPCMethod>{{"pingWith:", {XPCValueClass::data}, std::nullopt}},
        std::vector<XPCProtocolRef>{base()});
    EXPECT_THROW(XPCInterface{clash}, std::invalid_argument);
}

TEST(XPCEndpoint, ServiceNamesAreCheckedBeforeTheyBecomeFileNames) {
    for (const char* good : {"T9QWX20R7B.app.quolt.voveve.menu", "a", "a-b_c.d"}) {
        EXPECT_FALSE(xpcendpoint::serviceNameRefusal(good)) << good;
    }
    for (const char* bad : {"", ".", "..", "a/b", "../x", "a..b", ".a", "a b", "ä", "a\nb"}) {
        EXPECT_TRUE(xpcendpoint::serviceNameRefusal(bad)) << bad;
    }
    EXPECT_TRUE(xpcendpoint::serviceNameRefusal(std::string(129, 'a')));
}

TEST(XPCEndpoint, SocketsLiveInAPrivateRuntimeFolderMovedByThePlatformRoot) {
    testsupport::PlatformSandbox sandbox;
    EXPECT_EQ(runtimeFolder(), sandbox.root() / "run");
    const auto listening = xpcendpoint::listen("app.quolt.test.endpoint");
    struct stat info {};
    ASSERT_EQ(::stat((sandbox.root() / "run" / "xpc").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(xpcendpoint::socketPath("app.quolt.test.endpoint").c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    try {
        xpcendpoint::listen("app.quolt.test.endpoint");
        ADD_FAILURE() << "a second listener took the name";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.code(), EADDRINUSE);
    }
}

}  // namespace
