// The error convention: codes, the one-line rendering with its quoting and escaping, errors whose cases
// carry values, and the small plain error types beside them.
#include <gtest/gtest.h>

#include "Common/Error/BaseErrorWithAssociatedValues.h"
#include "Common/Error/SharedErrors.h"

namespace {

enum class SampleCase : std::int64_t { quoted = -3, plain = 7 };

class SampleError : public BaseErrorEnum<SampleError, SampleCase> {
  public:
    using BaseErrorEnum::BaseErrorEnum;
    static std::string domain() { return "CameraExtension.Connector"; }
    static std::string message(Case c) {
        return c == SampleCase::quoted ? "Say \"hi\"\\now\n\ttab\x01."
                                       : "Multiple connections are not supported.";
    }
};

// Three cases, only the second carries values; `absent` is left out of allCases on purpose.
struct ValueCases {
    struct first {
        bool operator==(const first&) const = default;
    };
    struct second {
        int count = 0;
        std::string name;
        bool operator==(const second&) const = default;
    };
    struct third {
        bool operator==(const third&) const = default;
    };
    struct absent {
        bool operator==(const absent&) const = default;
    };
};

class ValueError : public ValueCases,
                   public BaseErrorWithAssociatedValues<ValueError, ValueCases::first, ValueCases::second,
                                                        ValueCases::third, ValueCases::absent> {
  public:
    using BaseErrorWithAssociatedValues::BaseErrorWithAssociatedValues;
    static std::string domain() { return "ValueError"; }
    static std::vector<ValueError> allCases() { return {first{}, second{0, ""}, third{}}; }
    static std::string message(const first&) { return "First."; }
    static std::string message(const second& s) {
        return "Second " + s.name + " " + std::to_string(s.count) + ".";
    }
    static std::string message(const third&) { return "Third."; }
    static std::string message(const absent&) { return "Absent."; }
};

TEST(BaseError, RendersOneLineWithTheMessageRawInQuotesAndEscapedInTheUserInfo) {
    EXPECT_EQ(SampleError(SampleCase::plain).description(),
              "Error Domain=CameraExtension.Connector Code=7 \"Multiple connections are not supported.\" "
              "UserInfo=[\"NSDebugDescription\": \"Multiple connections are not supported.\"]");
    EXPECT_EQ(SampleError(SampleCase::quoted).description(),
              "Error Domain=CameraExtension.Connector Code=-3 \"Say \"hi\"\\now\n\ttab\x01.\" "
              "UserInfo=[\"NSDebugDescription\": \"Say \\\"hi\\\"\\\\now\\n\\ttab\\u{1}.\"]");
    EXPECT_STREQ(SampleError(SampleCase::plain).what(), SampleError(SampleCase::plain).description().c_str());
}

TEST(BaseError, HandsItselfToThePlatformWithItsDomainCodeAndMessage) {
    const auto platformError = SampleError(SampleCase::plain).toPlatformError();
    EXPECT_EQ(platformError.domain(), "CameraExtension.Connector");
    EXPECT_EQ(platformError.code(), 7);
    EXPECT_EQ(platformError.localizedDescription(), "Multiple connections are not supported.");
    EXPECT_EQ(*platformError.userInfo().at("NSDebugDescription").asText(),
              "Multiple connections are not supported.");
}

// A type that replaces the user information changes the rendering with it.
class EmptyInfoError : public BaseErrorEnum<EmptyInfoError, SampleCase> {
  public:
    using BaseErrorEnum::BaseErrorEnum;
    static std::string domain() { return "Empty"; }
    static std::string message(Case) { return "m"; }
    UserInfo errorUserInfo() const override { return {}; }
};

TEST(BaseError, UsesTheTypesOwnUserInformation) {
    EXPECT_EQ(EmptyInfoError(SampleCase::plain).description(),
              "Error Domain=Empty Code=7 \"m\" UserInfo=[:]");
}

TEST(BaseErrorWithAssociatedValues, CodesArePositionsInAllCases) {
    EXPECT_EQ(ValueError(ValueError::first{}).errorCode(), 0);
    EXPECT_EQ(ValueError(ValueError::second{5, "x"}).errorCode(), 1);
    EXPECT_EQ(ValueError(ValueError::third{}).errorCode(), 2);
    const ValueError absent{ValueError::absent{}};
    EXPECT_EQ(absent.rawValue(), -1);
    EXPECT_EQ(absent.description(),
              "Error Domain=ValueError Code=-1 \"Absent.\" UserInfo=[\"NSDebugDescription\": \"Absent.\"]");
}

TEST(BaseErrorWithAssociatedValues, ConstructionFromACodeKeepsTheCaseAndLosesTheValues) {
    EXPECT_FALSE(ValueError::fromRawValue(-1));
    EXPECT_FALSE(ValueError::fromRawValue(3));
    const ValueError thrown{ValueError::second{5, "cam"}};
    const auto rebuilt = ValueError::fromRawValue(thrown.rawValue());
    ASSERT_TRUE(rebuilt);
    ASSERT_NE(rebuilt->as<ValueError::second>(), nullptr);
    EXPECT_EQ(*rebuilt->as<ValueError::second>(), (ValueError::second{0, ""}));
    EXPECT_EQ(rebuilt->errorMessage(), "Second  0.");
}

TEST(BaseErrorWithAssociatedValues, EqualityComparesCaseAndCarriedValues) {
    EXPECT_EQ(ValueError(ValueError::second{1, "a"}), ValueError(ValueError::second{1, "a"}));
    EXPECT_NE(ValueError(ValueError::second{1, "a"}), ValueError(ValueError::second{2, "a"}));
    EXPECT_NE(ValueError(ValueError::first{}), ValueError(ValueError::third{}));
}

TEST(SharedErrors, ErrNoCapturesTheCurrentErrorNumber) {
    errno = ENOENT;
    const ErrNo error;
    EXPECT_EQ(error.errnoValue(), ENOENT);
    EXPECT_EQ(error.message(), "No such file or directory");
    EXPECT_EQ(GenericError(), GenericError(GenericError::bogus));
}

TEST(SharedErrors, CaptureAuthorisationTexts) {
    const std::pair<std::int64_t, const char*> table[] = {{0, "Not Determined"},
                                                          {1, "Restricted"},
                                                          {2, "Denied"},
                                                          {3, "Authorized"},
                                                          {7, "AVAuthorizationStatus(rawValue: 7)"}};
    for (const auto& [raw, text] : table)
        EXPECT_EQ(description(platform::AVAuthorizationStatus{raw}), text) << raw;
}

}  // namespace
