// Property-list values: their JSON form keeps every kind, and their debug texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Platform/foundation/DebugText.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PropertyList.h"

using platform::PlistValue;

namespace {

TEST(PlistValue, JsonFormRoundTripsEveryKind) {
    const PlistValue::Dictionary nested{{"$data", PlistValue("not bytes")}, {"list", PlistValue::Array{1, 2.5, "x"}}};
    const std::vector<PlistValue> values = {
        PlistValue(), true, std::int64_t{-9007199254740993}, 0.1, "text \"quoted\"", PlistValue::Bytes{0, 1, 254, 255},
        PlistValue::Date(std::chrono::milliseconds(1767225600123)), PlistValue::Array{}, PlistValue::Dictionary{},
        nested};
    for (const auto& value : values) {
        const auto json = value.toJson();
        EXPECT_EQ(PlistValue::fromJson(nlohmann::json::parse(json.dump())), value) << json.dump();
    }
    EXPECT_EQ(nested.at("$data").kind(), PlistValue::Kind::text) << "a key beginning with $ stays a plain key";
}

TEST(PlistValue, RejectsMalformedTaggedValues) {
    for (const char* text : {R"({"$data": "abc"})", R"({"$data": 5})", R"({"$date": "yesterday"})", R"({"$data": "@@@@"})"}) {
        EXPECT_THROW(PlistValue::fromJson(nlohmann::json::parse(text)), std::invalid_argument) << text;
    }
}

TEST(DebugText, QuotesAndEscapesLikeThePlatform) {
    const std::pair<std::string, std::string> table[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\n\r\t\0", 4), "\"\\n\\r\\t\\0\""},
        {"\x1b[0m\x7f", "\"\\u{1b}[0m\\u{7f}\""},
        {"caf\xc3\xa9 \xe2\x80\x99", "\"caf\xc3\xa9 \xe2\x80\x99\""},
        {"bad\xff", "\"bad\\u{fffd}\""},
    };
    for (const auto& [input, expected] : table) EXPECT_EQ(platform::quotedLiteral(input), expected);
}

TEST(PlatformError, RendersLikeOurOwnErrors) {
    const platform::PlatformError error("NSCocoaErrorDomain", 516, {{"NSFilePath", "/tmp/a \"b\""}});
    EXPECT_EQ(error.description(),
              "Error Domain=NSCocoaErrorDomain Code=516 \"The operation couldn\u2019t be completed. "
              "(NSCocoaErrorDomain error 516.)\" UserInfo=[\"NSFilePath\": \"/tmp/a \\\"b\\\"\"]");
    const auto posix = platform::PlatformError::posix(ENOENT, "open");
    EXPECT_EQ(posix.domain(), "NSPOSIXErrorDomain");
    EXPECT_EQ(posix.localizedDescription(), "open: No such file or directory");
}

}  // namespace
