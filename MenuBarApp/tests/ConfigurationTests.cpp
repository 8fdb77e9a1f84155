#include "MenuBarApp/Configuration/Configuration.h"

#include <gtest/gtest.h>

#include "MenuBarApp/tests/LoggerTestSupport.h"
#include "Platform/foundation/defaults/UserDefaults.h"

namespace {

using Configuration::Release;
using Configuration::Service;
using platform::PlistValue;

class ConfigurationTest : public ::testing::Test {
  protected:
    void useBundle(std::optional<PlistValue::Dictionary> info) {
        bundle.reset();
        bundle.emplace(std::move(info));
    }
    void setDefault(const std::string& key, const std::string& value) {
        platform::UserDefaults::standard().set(key, PlistValue(value));
    }

    testsupport::PlatformSandbox sandbox;
    testsupport::RecordingLogger recorder;
    ScopedLoggerReplacement replacement{recorder};
    std::optional<MainBundleInfo::ScopedReplacement> bundle{std::in_place, PlistValue::Dictionary{}};
};

TEST_F(ConfigurationTest, ReleaseChannelFromOverrideAndBundle) {
    struct Case {
        std::optional<std::string> userDefault;
        std::optional<PlistValue> bundleEntry;
        Release expected;
        bool debugLogging;
        bool fallbackLogged;
    };
    const Case cases[] = {
        {std::nullopt, PlistValue("ALPHA"), Release::alpha, true, false},
        {"production", PlistValue("engineering"), Release::production, false, false},
        {std::nullopt, std::nullopt, Release::production, false, true},
        {"BeTa", PlistValue("test"), Release::beta, false, false},
        {"nightly", PlistValue("Test"), Release::test, true, false},  // an unknown override counts as none
        {std::nullopt, PlistValue(std::int64_t{3}), Release::production, false, true},
    };
    for (const auto& c : cases) {
        testsupport::RecordingLogger local;
        ScopedLoggerReplacement scoped(local);
        platform::UserDefaults::standard().removeObject("ReleaseConfiguration");
        if (c.userDefault) setDefault("ReleaseConfiguration", *c.userDefault);
        PlistValue::Dictionary info;
        if (c.bundleEntry) info["ReleaseConfiguration"] = *c.bundleEntry;
        useBundle(info);
        EXPECT_EQ(Release::defaultRelease(), c.expected) << c.userDefault.value_or("-");
        EXPECT_EQ(FeatureFlags::DebugInfo::logsDebugMessages(), c.debugLogging);
        const auto entries = local.entries();
        if (c.fallbackLogged) {
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries[0].message, "No release configuration found. Falling back to production.");
            EXPECT_EQ(entries[0].level, LogLevel::error);
            EXPECT_EQ(entries[0].function, "bundleDefault");
        } else {
            EXPECT_TRUE(entries.empty());
        }
    }
}

TEST_F(ConfigurationTest, ChannelsAndServicesAreOrdered) {
    EXPECT_TRUE(Release(Release::engineering) < Release::test && Release(Release::test) < Release::alpha &&
                Release(Release::alpha) < Release::beta && Release(Release::beta) < Release::production);
    EXPECT_TRUE(Release(Release::beta) >= Release::beta);
    EXPECT_TRUE(Service(Service::development) < Service::stage &&
                Service(Service::stage) < Service::production);
    EXPECT_EQ(Release::fromRawValue("beta"), Release(Release::beta));
    EXPECT_FALSE(Release::fromRawValue("Beta"));
}

TEST_F(ConfigurationTest, ServiceOverrideIgnoresCaseAndIsSummarised) {
    EXPECT_FALSE(Service::override());
    EXPECT_EQ(Configuration::overridesSummary(), "");
    EXPECT_FALSE(Configuration::hasOverrides());
    setDefault("ServiceConfiguration", "Stage");
    EXPECT_EQ(Service::override(), Service(Service::stage));
    EXPECT_EQ(Configuration::overridesSummary(), "Service override: stage");
    setDefault("ServiceConfiguration", "qa");
    EXPECT_FALSE(Service::override());
}

TEST_F(ConfigurationTest, UrlOverridesSkipUnparsableTextsAndHideCredentials) {
    setDefault("URLOverride", "not a url");
    EXPECT_FALSE(Configuration::urlOverrides());  // absent, not an empty map
    setDefault("URLOverrideStacks", "https://stacks.example.com/app");
    auto overrides = Configuration::urlOverrides();
    ASSERT_TRUE(overrides);
    ASSERT_EQ(overrides->size(), 1u);
    EXPECT_EQ(Configuration::overridesSummary(),
              "URL overrides: [\"URLOverrideStacks\": https://stacks.example.com/app]");

    setDefault("ServiceConfiguration", "development");
    setDefault("URLOverrideCamera", "https://alice:secret@camera.example.com/?token=abc");
    const auto summary = Configuration::overridesSummary();
    EXPECT_EQ(summary.find("alice"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("secret"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("abc"), std::string::npos) << summary;
    EXPECT_EQ(summary.rfind("Service override: development\nURL overrides: [", 0), 0u) << summary;
    EXPECT_NE(summary.find("\"URLOverrideCamera\": https://camera.example.com/?token=REDACTED"),
              std::string::npos)
        << summary;
}

}  // namespace
