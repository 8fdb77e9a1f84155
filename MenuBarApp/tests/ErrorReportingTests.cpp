#include "MenuBarApp/Logger/ErrorReporting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "MenuBarApp/Configuration/Configuration.h"
#include "MenuBarApp/tests/LoggerTestSupport.h"
#include "Platform/foundation/defaults/UserDefaults.h"

namespace {

namespace reporting = platform::reporting;

// In the child role "crash": start a client and end by an uncaught exception.
[[maybe_unused]] const int childRoleRun = [] {
    if (auto role = testsupport::childRole(); role && *role == "crash") {
        static reporting::ErrorReportClient client(rt::SystemClock::shared());
        reporting::Options options;
        options.dsn = "https://0123456789abcdef0123456789abcdef@reports.example/1";
        options.environment = "test";
        client.start(std::move(options));
        client.addBreadcrumb({reporting::Level::info, "Info", "before the crash", std::nullopt, {}});
        std::puts(client.spoolFile().c_str());
        std::fflush(stdout);
        throw std::runtime_error("unhandled in the agent");
    }
    return 0;
}();

TEST(URLScrubber, ReplacesAddressesAndKeepsTheirPunctuation) {
    const std::pair<std::string, std::string> cases[] = {
        {"Open https://example.com/a?b=c.", "Open <url>."},
        {"see http://x.org/p, then", "see <url>, then"},
        {"list: https://a.example/x; next", "list: <url>; next"},
        {"host https://[2001:db8::1]:8080/path done", "host <url> done"},
        {"(https://example.com/a)", "(<url>)"},
        {"\"https://example.com/q\"", "\"<url>\""},
        {"two https://a.b/c and https://d.e/f", "two <url> and <url>"},
        {"HTTPS://EXAMPLE.COM goes", "<url> goes"},
        {"ftp://files.example.com goes", "<url> goes"},
        {"relay wss://relay.example/socket#access_token=secret.", "relay <url>."},
        {"at 9+svn+ssh://u:p@host/r", "at 9+<url>"},
        {"host https://[::1]/p end", "host <url> end"},
        {"host https://[::1] end", "host <url>] end"},
        {"https://[::1 open", "<url> open"},
        {"empty https:// and https://., done", "empty https:// and https://., done"},
        {"scheme ://alone and 123://digits", "scheme ://alone and 123://digits"},
        {"no address here", "no address here"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(URLScrubber::scrubbed(input), expected) << input;
}

// An address tens of thousands of characters long (a peer's name quoted in a line) is scrubbed in one
// pass; the former pattern overflowed the stack at about 30,000 characters.
TEST(URLScrubber, VeryLongAddressesAndManyCandidates) {
    const std::string name(1 << 20, 'w');
    EXPECT_EQ(URLScrubber::scrubbed("app \"https://apps.example/" + name + "\" failed"),
              "app \"<url>\" failed");
    std::string candidates;
    for (int i = 0; i < 20000; ++i) candidates += "x://[';";
    candidates += "] ";
    const auto scrubbed = URLScrubber::scrubbed(candidates);
    EXPECT_EQ(scrubbed.substr(0, 14), "<url>';<url>';");
}

TEST(ErrorReporting, LevelsAndBreadcrumbFilter) {
    using ErrorReporting::errorReportLevel;
    EXPECT_EQ(errorReportLevel(LogLevel::default_), reporting::Level::info);
    EXPECT_EQ(errorReportLevel(LogLevel::info), reporting::Level::info);
    EXPECT_EQ(errorReportLevel(LogLevel::debug), reporting::Level::debug);
    EXPECT_EQ(errorReportLevel(LogLevel::error), reporting::Level::error);
    EXPECT_EQ(errorReportLevel(LogLevel::fault), reporting::Level::fatal);
    EXPECT_EQ(errorReportLevel(static_cast<LogLevel>(0x42)), reporting::Level::none);
    EXPECT_EQ(errorReportCategory(static_cast<LogLevel>(0x42)), "Unknown");
    for (auto level : {reporting::Level::info, reporting::Level::error, reporting::Level::fatal}) {
        EXPECT_TRUE(ErrorReporting::beforeBreadcrumb({level, "c", "m", std::nullopt, {}}));
    }
    for (auto level : {reporting::Level::debug, reporting::Level::none, reporting::Level::warning}) {
        EXPECT_FALSE(ErrorReporting::beforeBreadcrumb({level, "c", "m", std::nullopt, {}}));
    }
}

TEST(ErrorReporting, BeforeSendScrubsEverythingAndAddsAppState) {
    reporting::Event event;
    event.message = reporting::Message{"plain"};
    event.exceptions.push_back({"T", "failed at https://host.example/path?key=secret."});
    event.breadcrumbs.push_back(
        {reporting::Level::info, "Info", "got https://a.example/x", {{{"u", "https://b.example"}}}, {}});
    event.context = std::map<std::string, reporting::Context>{{"c", {{"summary", "at https://c.example/y"}}}};
    auto sent = ErrorReporting::beforeSend(event);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->message->formatted, "plain");
    EXPECT_EQ(sent->exceptions[0].value, "failed at <url>.");
    EXPECT_EQ(*sent->breadcrumbs[0].message, "got <url>");
    EXPECT_EQ(sent->breadcrumbs[0].data->at("u"), "<url>");
    EXPECT_EQ(sent->context->at("c").at("summary"), "at <url>");
    EXPECT_FALSE(sent->context->contains("app_state"));

    AppStateSnapshot::shared().update({"camera"});
    reporting::Event bare;
    sent = ErrorReporting::beforeSend(bare);
    ASSERT_TRUE(sent && sent->context);
    EXPECT_EQ(sent->context->at("app_state").at("last_presented_web_app"), "camera");
    AppStateSnapshot::shared().update({});
    EXPECT_TRUE(AppStateSnapshot::shared().currentContext().empty());
}

TEST(ErrorReporting, LaunchScopeCarriesChannelOverridesAndLaunchArgument) {
    testsupport::PlatformSandbox sandbox;
    MainBundleInfo::ScopedReplacement bundle(platform::PlistValue::Dictionary{},
                                             {"agent", "--suppress-app-bundle-mover"});
    platform::UserDefaults::standard().set("URLOverrideStacks",
                                           platform::PlistValue("https://stacks.example/app"));
    reporting::Scope scope;
    ErrorReporting::configureLaunchScope(scope, "alpha");
    EXPECT_EQ(scope.tags["release.track"], "alpha");
    EXPECT_EQ(scope.tags["has_overrides"], "true");
    EXPECT_EQ(scope.tags["launch.suppress_app_bundle_mover"], "true");
    EXPECT_EQ(scope.contexts["configuration_overrides"]["summary"],
              "URL overrides: [\"URLOverrideStacks\": https://stacks.example/app]");
}

TEST(ErrorReportClient, KeepsABoundedRingOfBreadcrumbsAndNothingBeforeStart) {
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    reporting::ErrorReportClient client(env.clock());
    client.captureMessage("before start");
    reporting::Options options;
    options.dsn = "https://0123456789abcdef0123456789abcdef@reports.example/1";
    options.maxBreadcrumbs = 3;
    options.enableUncaughtExceptionReporting = false;
    client.start(std::move(options));
    for (int i = 0; i < 5; ++i)
        client.addBreadcrumb({reporting::Level::info, "Info", std::to_string(i), std::nullopt, {}});
    client.configureScope([](reporting::Scope& scope) { scope.setTag("t", "v"); });
    client.captureMessage("m", [](reporting::Scope& scope) { scope.setTag("only", "here"); });
    client.captureMessage("n");
    const auto events = testsupport::readSpool(client.spoolFile());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["breadcrumbs"].size(), 3u);
    EXPECT_EQ(events[0]["breadcrumbs"][0]["message"], "2");
    EXPECT_EQ(events[0]["tags"], (nlohmann::json{{"t", "v"}, {"only", "here"}}));
    EXPECT_EQ(events[1]["tags"], (nlohmann::json{{"t", "v"}}));
    EXPECT_EQ(
        std::filesystem::status(client.spoolFile().parent_path()).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_all);
}

// A URL override's secrets in any scheme (user information, query values, fragment) reach neither the
// overrides summary nor a spooled event.
TEST(ErrorReporting, OverrideSecretsOfEveryKindStayOutOfReports) {
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    MainBundleInfo::ScopedReplacement bundle(platform::PlistValue::Dictionary{}, {"agent"});
    auto defaults = platform::UserDefaults::standard();
    defaults.set("URLOverrideStacks", platform::PlistValue("wss://relay.example/socket#access_token=TOKEN1"));
    defaults.set("URLOverrideCamera", platform::PlistValue("wss://USER2:PASS3@relay.example/c?key=VALUE4#"));
    defaults.set("URLOverrideCreator", platform::PlistValue("app.custom:opaque?sig=VALUE5#FRAG6"));
    const auto summary = Configuration::overridesSummary();
    for (const char* secret : {"TOKEN1", "USER2", "PASS3", "VALUE4", "VALUE5", "FRAG6"})
        EXPECT_EQ(summary.find(secret), std::string::npos) << secret << " in " << summary;
    EXPECT_NE(summary.find("wss://relay.example/socket#REDACTED"), std::string::npos) << summary;

    reporting::ErrorReportClient client(env.clock());
    reporting::Options options;
    options.dsn = "https://0123456789abcdef0123456789abcdef@reports.example/1";
    options.enableUncaughtExceptionReporting = false;
    options.beforeSend = ErrorReporting::beforeSend;
    client.start(std::move(options));
    client.configureScope(
        [](reporting::Scope& scope) { ErrorReporting::configureLaunchScope(scope, "beta"); });
    client.addBreadcrumb({reporting::Level::info,
                          "Info",
                          "using wss://relay.example/socket#access_token=TOKEN1",
                          std::nullopt,
                          {}});
    client.captureMessage("failed");
    std::ifstream spool(client.spoolFile());
    const std::string written((std::istreambuf_iterator<char>(spool)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(written.empty());
    for (const char* secret : {"TOKEN1", "USER2", "PASS3", "VALUE4", "VALUE5", "FRAG6"})
        EXPECT_EQ(written.find(secret), std::string::npos) << secret;
}

// Texts are bounded on the way in: a 60 KB breadcrumb keeps its beginning and says how much it lost.
TEST(ErrorReportClient, BoundsEveryText) {
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    reporting::ErrorReportClient client(env.clock());
    reporting::Options options;
    options.dsn = "https://0123456789abcdef0123456789abcdef@reports.example/1";
    options.enableUncaughtExceptionReporting = false;
    client.start(std::move(options));
    const std::string huge = "\u00e9" + std::string(60000, 'n');
    client.addBreadcrumb({reporting::Level::info, huge, huge, {{{"k", huge}}}, {}});
    client.captureMessage(huge);
    client.captureError(platform::PlatformError("D", 1, {{platform::kNSLocalizedDescriptionKey, huge}}));
    const auto events = testsupport::readSpool(client.spoolFile());
    ASSERT_EQ(events.size(), 2u);
    const auto limit = reporting::ErrorReportClient::kMaximumTextBytes + 32;
    const std::string message = events[0]["breadcrumbs"][0]["message"];
    EXPECT_LE(message.size(), limit);
    EXPECT_EQ(message.substr(0, 3), "\u00e9n");
    EXPECT_NE(message.find("\u2026 (51810 more bytes)"), std::string::npos) << message.substr(8000);
    EXPECT_LE(events[0]["breadcrumbs"][0]["category"].get<std::string>().size(), limit);
    EXPECT_LE(events[0]["breadcrumbs"][0]["data"]["k"].get<std::string>().size(), limit);
    EXPECT_LE(events[0]["message"]["formatted"].get<std::string>().size(), limit);
    EXPECT_LE(events[1]["exception"]["values"][0]["value"].get<std::string>().size(), limit);
}

TEST(ErrorReportClient, UncaughtExceptionIsRecordedAsCrashBeforeTheProgramEnds) {
    testsupport::PlatformSandbox sandbox;
    testsupport::ChildProcess child("crash");
    const auto spool = child.readLine();
    ASSERT_TRUE(spool);
    EXPECT_NE(child.wait(), 0);
    const auto events = testsupport::readSpool(*spool);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["mechanism"], "crash");
    EXPECT_EQ(events[0]["level"], "fatal");
    EXPECT_EQ(events[0]["exception"]["values"][0]["value"], "unhandled in the agent");
    EXPECT_EQ(events[0]["breadcrumbs"][0]["message"], "before the crash");
}

}  // namespace
