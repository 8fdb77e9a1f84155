// Property-list values: their JSON form keeps every kind, and their debug texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "Platform/foundation/DebugText.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PropertyList.h"

using platform::PlistValue;

namespace {

TEST(PlistValue, JsonFormRoundTripsEveryKind) {
    const PlistValue::Dictionary nested{{"$data", PlistValue("not bytes")},
                                        {"list", PlistValue::Array{1, 2.5, "x"}}};
    const std::vector<PlistValue> values = {PlistValue(),
                                            true,
                                            std::int64_t{-9007199254740993},
                                            0.1,
                                            "text \"quoted\"",
                                            PlistValue::Bytes{0, 1, 254, 255},
                                            PlistValue::Date(std::chrono::milliseconds(1767225600123)),
                                            PlistValue::Array{},
                                            PlistValue::Dictionary{},
                                            nested};
    for (const auto& value : values) {
        const auto json = value.toJson();
        EXPECT_EQ(PlistValue::fromJson(nlohmann::json::parse(json.dump())), value) << json.dump();
    }
    EXPECT_EQ(nested.at("$data").kind(), PlistValue::Kind::text)
        << "a key beginning with $ stays a plain key";
}

TEST(PlistValue, RejectsMalformedTaggedValues) {
    for (const char* text :
         {R"({"$data": "abc"})", R"({"$data": 5})", R"({"$date": "yesterday"})", R"({"$data": "@@@@"})"}) {
        EXPECT_THROW(PlistValue::fromJson(nlohmann::json::parse(text)), std::invalid_argument) << text;
    }
}

std::string nested(int depth, const char* open = "[", const char* close = "]") {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

TEST(PlistValue, NestingIsLimitedSoDeepInputCannotExhaustTheStack) {
    EXPECT_NO_THROW(PlistValue::fromJson(nlohmann::json::parse(nested(PlistValue::kMaxDepth))));
    EXPECT_THROW(PlistValue::fromJson(nlohmann::json::parse(nested(PlistValue::kMaxDepth + 1))),
                 std::invalid_argument);
    EXPECT_THROW(PlistValue::fromJson(nlohmann::json::parse(nested(1'000'000))), std::invalid_argument);
    std::string objects;
    for (int i = 0; i < 100'000; ++i) objects += R"({"a":)";
    objects += "1" + std::string(100'000, '}');
    EXPECT_THROW(PlistValue::fromJson(nlohmann::json::parse(objects)), std::invalid_argument);

    // Bytes and dates at the deepest level are values, not another level.
    PlistValue value = PlistValue::Date(std::chrono::seconds(5));
    for (int i = 0; i < PlistValue::kMaxDepth; ++i) value = PlistValue::Array{std::move(value)};
    EXPECT_FALSE(value.jsonFormProblem());
    EXPECT_EQ(PlistValue::fromJson(value.toJson()), value);
    EXPECT_EQ(PlistValue(PlistValue::Array{std::move(value)}).jsonFormProblem(), "nesting deeper than 512");
}

TEST(PlistValue, DatesOutsideTheYearsADateHoldsAreRefused) {
    for (const char* text : {R"({"$date": 1e300})", R"({"$date": -1e300})", R"({"$date": 9.3e9})"}) {
        EXPECT_THROW(PlistValue::fromJson(nlohmann::json::parse(text)), std::invalid_argument) << text;
    }
    const auto late = PlistValue::fromJson(nlohmann::json::parse(R"({"$date": 9.1e9})"));
    ASSERT_TRUE(late.asDate());
    EXPECT_EQ(std::chrono::round<std::chrono::seconds>(late.asDate()->time_since_epoch()).count(),
              9'100'000'000);
    EXPECT_EQ(PlistValue::fromJson(late.toJson()), late);
    const PlistValue latest = PlistValue::Date(PlistValue::Date::duration::max());
    EXPECT_EQ(latest.jsonFormProblem(), "a date outside the years a date holds");
}

TEST(PlistValue, ValuesWithoutAFaithfulJsonFormAreNamed) {
    const std::pair<PlistValue, const char*> cases[] = {
        {std::nan(""), "a number that is not finite"},
        {PlistValue::Array{1, -std::numeric_limits<double>::infinity()}, "a number that is not finite"},
        {PlistValue::Dictionary{{"k", "bad\xC3"}}, "a text that is not UTF-8"},
        {PlistValue::Dictionary{{"bad\xFF", 1}}, "a dictionary key that is not UTF-8"},
    };
    for (const auto& [value, problem] : cases)
        EXPECT_EQ(value.jsonFormProblem(), problem) << value.debugDescription();
    EXPECT_FALSE(PlistValue(PlistValue::Dictionary{{"caf\xC3\xA9", 1.5}}).jsonFormProblem());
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
