#include <gtest/gtest.h>

#include "MenuBarApp/App/Model.h"
#include "MenuBarApp/Launch/VoveveURLBuilder.h"
#include "MenuBarApp/tests/LoggerTestSupport.h"

using WebApp::WebAppType;

namespace {

std::string link(const LaunchMode& mode, std::vector<platform::UrlQueryItem> items) {
    const auto url = VoveveURLBuilder::launchURL(mode, items);
    return url ? url->absoluteString() : "<none>";
}

RemoteControlState stateListing(std::vector<WebAppType> apps) {
    RemoteControlState state;
    state.webApps = std::move(apps);
    return state;
}

}  // namespace

TEST(LaunchModes, RawValuesNamesAndOrder) {
    std::vector<std::string> raw;
    std::vector<std::string> names;
    for (const auto& mode : LaunchMode::allCases()) {
        raw.push_back(mode.rawValue());
        names.push_back(mode.id());
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"camera", "creator", "screenRecorder", "stacks", "lastUsed"}));
    EXPECT_EQ(names.back(), "Last Used");
    EXPECT_EQ(names.front(), std::string(WebAppType(WebAppType::camera).userFriendlyName()));
}

TEST(LaunchModes, EveryWebApplicationAndLastUsedReadBackAndOtherTextsDoNot) {
    for (const auto type : WebAppType::allCases()) {
        const auto mode = LaunchMode::fromRawValue(type.rawValue());
        ASSERT_TRUE(mode) << type.rawValue();
        EXPECT_EQ(mode->webAppType(), std::optional(type));
        EXPECT_EQ(mode->rawValue(), type.rawValue());
    }
    EXPECT_EQ(LaunchMode::fromRawValue("lastUsed"), LaunchMode::lastUsed());
    for (const char* text : {"", "LastUsed", "Camera", "lastused", "recorder"}) {
        EXPECT_FALSE(LaunchMode::fromRawValue(text)) << text;
    }
    EXPECT_NE(LaunchMode::lastUsed(), LaunchMode::webApp(WebAppType::camera));
}

TEST(LaunchLinks, ExactLinksWithTheirQueryItems) {
    testsupport::RecordingLogger logger;
    ScopedLoggerReplacement replacement(logger);
    const struct {
        LaunchMode mode;
        std::vector<platform::UrlQueryItem> items;
        const char* expected;
    } cases[] = {
        {LaunchMode::webApp(WebAppType::camera), {}, "quolt-hybrid:///camera?"},
        {LaunchMode::webApp(WebAppType::creator), {}, "quolt-hybrid:///creator?"},
        {LaunchMode::webApp(WebAppType::screenRecorder), {}, "quolt-hybrid:///recorder?"},
        {LaunchMode::webApp(WebAppType::stacks),
         {{"autolaunch", "true"}},
         "quolt-hybrid:///stacks?autolaunch=true"},
        {LaunchMode::lastUsed(), {{"autolaunch", "true"}}, "quolt-hybrid:///lastused?autolaunch=true"},
        {LaunchMode::webApp(WebAppType::screenRecorder),
         {{"record", "true"}, {"window", "true"}},
         "quolt-hybrid:///recorder?record=true&window=true"},
        {LaunchMode::webApp(WebAppType::toolbox), {{"autolaunch", "true"}}, "<none>"},
        {LaunchMode::webApp(WebAppType::settings), {}, "<none>"},
    };
    for (const auto& c : cases) EXPECT_EQ(link(c.mode, c.items), c.expected) << c.mode.rawValue();
    const auto entries = logger.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "Failed to construct URL for toolbox.");
    EXPECT_EQ(entries[0].level, LogLevel::error);
    EXPECT_EQ(entries[1].message, "Failed to construct URL for settings.");
}

TEST(LaunchLinks, BuilderKnowsFourWebApplicationsAndTheLastUsedLink) {
    int withLink = 0;
    for (const auto type : WebAppType::allCases()) withLink += VoveveURLBuilder::buildURL(type) ? 1 : 0;
    EXPECT_EQ(withLink, 4);
    EXPECT_EQ(VoveveURLBuilder::lastUsedURL().absoluteString(), "quolt-hybrid:///lastused");
    EXPECT_EQ(VoveveURLBuilder::buildURL(WebAppType::screenRecorder)->absoluteString(),
              "quolt-hybrid:///recorder");
}

TEST(AutoLaunch, TargetedWebApplicationCountsAsRunningOnlyWhenTheKnownStateListsIt) {
    using Model = VistrelMenuBarAppModel;
    const auto camera = LaunchMode::webApp(WebAppType::camera);
    const auto stacks = LaunchMode::webApp(WebAppType::stacks);
    const struct {
        LaunchMode mode;
        std::optional<RemoteControlState> state;
        bool running;
    } cases[] = {
        {LaunchMode::lastUsed(), std::nullopt, false},
        {stacks, std::nullopt, false},
        {LaunchMode::lastUsed(), stateListing({WebAppType::creator}), true},
        {LaunchMode::lastUsed(), stateListing({WebAppType::camera}), true},
        {LaunchMode::lastUsed(), stateListing({WebAppType::stacks}), false},
        {LaunchMode::lastUsed(), stateListing({}), false},
        {camera, stateListing({WebAppType::camera}), true},
        {camera, stateListing({WebAppType::creator}), false},
        {stacks, stateListing({WebAppType::stacks, WebAppType::camera}), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Model::isTargetedWebAppAlreadyRunning(c.mode, c.state), c.running)
            << c.mode.rawValue() << " with " << (c.state ? c.state->json() : "no state");
    }
}
