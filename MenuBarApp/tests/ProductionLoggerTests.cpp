#include "MenuBarApp/Logger/ProductionLogger.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <fstream>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "MenuBarApp/Logger/LogFileLocation.h"
#include "MenuBarApp/tests/LoggerTestSupport.h"

using namespace std::chrono_literals;
using testsupport::withoutTimestamp;

namespace {

const SourceLocation kModelSite{"Tests/Model.cpp", "start()", 42};

// In the child role "start-logger": the process-wide logger is first used while its folder is missing.
[[maybe_unused]] const int childRoleRun = [] {
    if (auto role = testsupport::childRole(); role && *role == "start-logger") {
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        Logger().logMessage("never written", LogLevel::info, LoggerTargets::all(), std::nullopt,
                            SourceLocation::current());
        std::_Exit(0);
    }
    return 0;
}();

platform::PlatformError makeError(const std::string& domain, std::int64_t code,
                                  const std::string& description, platform::UserInfo extra = {}) {
    extra[platform::kNSLocalizedDescriptionKey] = description;
    return platform::PlatformError(domain, code, std::move(extra));
}

class ProductionLoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("VURIREV_ERROR_REPORTING_ENDPOINT",
                 "https://0123456789abcdef0123456789abcdef@reports.example/42", 1);
        bundle.emplace(
            platform::PlistValue::Dictionary{{"ReleaseConfiguration", platform::PlistValue("production")},
                                             {"CFBundleVersion", platform::PlistValue("100")}});
        logFile = sandbox.root() / "logs" / "desktop-applog-menu.txt";
        platform::createPrivateDirectories(logFile.parent_path());
    }
    void TearDown() override {
        settle();
        logger.reset();
        client.reset();
        ::unsetenv("VURIREV_ERROR_REPORTING_ENDPOINT");
    }

    void start(bool debug = false) {
        client = std::make_unique<platform::reporting::ErrorReportClient>(env.clock());
        logger = std::make_unique<ProductionLogger>(platform::Url::fileUrl(logFile.string()),
                                                    LoggerConfiguration{"vistrel.app", "menu-bar-app", debug},
                                                    *client, env.clock());
        settle();
    }
    void settle() {
        env.runUntilIdle();
        ASSERT_TRUE(!logger || logger->pendingFileWrites() == 0);
    }
    void info(const std::string& message, SourceLocation site = kModelSite) {
        logger->logMessage(message, LogLevel::info, LoggerTargets::all(), std::nullopt, site);
    }
    // The file's lines without time stamps and without the separator line.
    std::vector<std::string> fileMessages() const {
        std::vector<std::string> messages;
        for (const auto& line : testsupport::readLines(logFile)) {
            auto message = withoutTimestamp(line);
            if (message != FileWriter::kLogMessageSeparator) messages.push_back(message);
        }
        return messages;
    }
    std::vector<std::string> systemLogMessages() const {
        std::vector<std::string> messages;
        for (const auto& entry : systemLog.entries()) messages.push_back(entry.message);
        return messages;
    }
    std::vector<nlohmann::json> spool() const { return testsupport::readSpool(client->spoolFile()); }

    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    testsupport::CapturedSystemLog systemLog;
    std::optional<MainBundleInfo::ScopedReplacement> bundle;
    std::filesystem::path logFile;
    std::unique_ptr<platform::reporting::ErrorReportClient> client;
    std::unique_ptr<ProductionLogger> logger;
};

TEST_F(ProductionLoggerTest, FileStartsWithSeparatorAndLinesCarryLevelAndSourcePrefix) {
    start();
    info("Finished launching.", {"MenuBarApp/UserNotifier+Permission.cpp", "request()", 7});
    logger->logMessage("Broken.", LogLevel::error, LoggerTargets::all(), std::nullopt, kModelSite);
    settle();
    const auto lines = testsupport::readLines(logFile);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(withoutTimestamp(lines[0]), FileWriter::kLogMessageSeparator);
    EXPECT_EQ(withoutTimestamp(lines[1]), "[INFO] [UserNotifier] Finished launching.");
    EXPECT_EQ(withoutTimestamp(lines[2]), "[ERROR] [Model] Broken.");
    EXPECT_EQ(systemLogMessages(),
              (std::vector<std::string>{"[UserNotifier] Finished launching.", "[Model] Broken."}));
}

// A peer's text cannot write a line of its own: control characters and the marks that turn or break a
// line are escaped in every sink, and a text of 60 KB of control characters (four bytes each, escaped)
// gives one line of at most 8 KiB, time stamp and line end included, that says it was cut.
TEST_F(ProductionLoggerTest, PeerTextIsEscapedAndBoundedInEverySink) {
    start();
    info("Name \"a\n2026-01-01 00:00:00.000 [ERROR] [Model] forged\r\x1b[2J\"\u202Etxt.exe\u2028");
    logger->logMessage("tab\there", LogLevel::info, LoggerTargets::all(), std::string("Loc\nation"),
                       kModelSite);
    logger->logError(makeError("D", 1, "outer")
                         .withUnderlyingError(makeError("In\nner", 2, "why\n",
                                                        {{"key\n", platform::PlistValue("v\n[ERROR] x")}})),
                     std::nullopt, LogLevel::error, LoggerTargets::all(), std::nullopt, {}, std::nullopt,
                     kModelSite);
    info("huge " + std::string(60000, '\x1b'));
    settle();
    const auto messages = fileMessages();
    ASSERT_EQ(messages.size(), 6u);  // the chain's second line is its own continuation
    EXPECT_EQ(messages[0],
              "[INFO] [Model] Name \"a\\x0A2026-01-01 00:00:00.000 [ERROR] [Model] forged\\x0D\\x1B[2J\""
              "\\u202Etxt.exe\\u2028");
    EXPECT_EQ(messages[1], "[INFO] [Loc\\x0Aation] tab\\x09here");
    EXPECT_EQ(messages[3], "[ERROR] [Model] Underlying error (1): domain=In\\x0Aner code=2 why\\x0A");
    EXPECT_EQ(messages[4], "  key\\x0A=v\\x0A[ERROR] x");
    const auto lines = testsupport::readLines(logFile);
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.back().size() + 1, ProductionLogger::kMaximumLineBytes);  // the line feed included
    EXPECT_GT(lines.back().size(), ProductionLogger::kMaximumLineBytes - 64);
    EXPECT_EQ(withoutTimestamp(lines.back()).rfind("[INFO] [Model] huge \\x1B\\x1B", 0), 0u);
    EXPECT_NE(lines.back().find("\u2026 [cut: "), std::string::npos);
    EXPECT_TRUE(lines.back().ends_with(" more bytes]")) << lines.back().substr(lines.back().size() - 40);
    const auto system = systemLogMessages();
    ASSERT_EQ(system.size(), 5u);
    EXPECT_EQ(system[0].find('\n'), std::string::npos);
    EXPECT_EQ(system[4], withoutTimestamp(lines.back()).substr(7));  // the file's text after "[INFO] "
    logger->logMessage("now", LogLevel::fault, LoggerTargets::all(), std::nullopt, kModelSite);
    settle();
    const auto events = spool();
    ASSERT_EQ(events.size(), 1u);
    for (const auto& crumb : events[0]["breadcrumbs"]) {
        EXPECT_EQ(crumb["message"].get<std::string>().find('\n'), std::string::npos) << crumb;
        EXPECT_LE(crumb["message"].get<std::string>().size(), ProductionLogger::kMaximumTextBytes);
    }
}

// The log file is the user's alone, also one an earlier version left readable by others.
TEST_F(ProductionLoggerTest, LogFileIsTheUsersAlone) {
    { std::ofstream(logFile) << "old line\n"; }
    std::filesystem::permissions(
        logFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                     std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    start();
    info("line");
    settle();
    const auto permissions = [](const std::filesystem::path& file) {
        return std::filesystem::status(file).permissions() & std::filesystem::perms::all;
    };
    EXPECT_EQ(permissions(logFile), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::remove(logFile);
    info("again");
    settle();
    ASSERT_TRUE(std::filesystem::exists(logFile));
    EXPECT_EQ(permissions(logFile), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(ProductionLoggerTest, DebugMessagesOnlyWithDebugLoggingAndWithFunctionAndLine) {
    start(false);
    logger->logMessage("quiet", LogLevel::debug, LoggerTargets::all(), std::nullopt, kModelSite);
    settle();
    EXPECT_TRUE(fileMessages().empty());
    logger.reset();

    start(true);
    logger->logMessage("loud", LogLevel::debug, LoggerTargets::all(), std::nullopt, kModelSite);
    settle();
    const auto messages = fileMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("[DEBUG] [ProductionLogger:", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("] Logging debug messages."), std::string::npos);
    EXPECT_EQ(messages[1], "[DEBUG] [Model:start():42] loud");
}

TEST_F(ProductionLoggerTest, GivenLocationReplacesTheSourceName) {
    start();
    logger->logMessage("hello", LogLevel::default_, LoggerTargets::all(), std::string("Somewhere"),
                       kModelSite);
    settle();
    EXPECT_EQ(fileMessages(), std::vector<std::string>{"[DEFAULT] [Somewhere] hello"});
}

TEST_F(ProductionLoggerTest, TwentyFiveCopiesSplitIntoFreeThrottlingDroppedAndThrottledLines) {
    start();
    for (int i = 0; i < 25; ++i) {
        info("same");
        env.advance(100ms);
    }
    settle();
    env.advance(61s);
    info("same");
    settle();
    const auto messages = fileMessages();
    ASSERT_EQ(messages.size(), 21u);
    for (int i = 0; i < 19; ++i) EXPECT_EQ(messages[i], "[INFO] [Model] same") << i;
    EXPECT_EQ(messages[19], "[INFO] [throttling] [Model] same");
    EXPECT_EQ(messages[20], "[INFO] [throttled: 5] [Model] same");
    // Equal texts from another source are counted apart.
    info("same", {"Tests/Other.cpp", "f()", 1});
    settle();
    EXPECT_EQ(fileMessages().back(), "[INFO] [Other] same");
}

TEST_F(ProductionLoggerTest, HourlyTextAfterItsFreePasses) {
    start();
    for (int i = 0; i < 24; ++i) {
        info("hourly");
        settle();
        env.advance(1h);
    }
    const auto messages = fileMessages();
    ASSERT_EQ(messages.size(), 23u);  // copy 21 is dropped
    for (int i = 0; i < 19; ++i) EXPECT_EQ(messages[i], "[INFO] [Model] hourly");
    EXPECT_EQ(messages[19], "[INFO] [throttling] [Model] hourly");
    EXPECT_EQ(messages[20], "[INFO] [throttled: 1] [Model] hourly");
    EXPECT_EQ(messages[21], "[INFO] [throttling] [Model] hourly");
    EXPECT_EQ(messages[22], "[INFO] [throttling] [Model] hourly");
}

TEST_F(ProductionLoggerTest, EverNewTextsKeepTheThrottleBoundedAndATextHeldBackStaysHeldBack) {
    start();
    for (int i = 0; i < 21; ++i) info("same");  // the 21st is held back and opens a window
    for (int i = 0; i < 10000; ++i) info("peer " + std::to_string(i));
    settle();
    EXPECT_LE(logger->throttledTextCount(), 8192u);
    info("same");
    settle();
    const auto messages = fileMessages();
    ASSERT_EQ(messages.size(), 20u + 10000u);
    EXPECT_EQ(messages[19], "[INFO] [throttling] [Model] same");
    EXPECT_EQ(messages.back(), "[INFO] [Model] peer 9999");
}

TEST_F(ProductionLoggerTest, ErrorTextWithAndWithoutPrefix) {
    start();
    logger->logError(makeError("D", 1, "It broke."), std::string("Saving failed"), LogLevel::error,
                     LoggerTargets::all(), std::nullopt, {}, std::nullopt, kModelSite);
    logger->logError(makeError("D", 2, "Also broke."), std::nullopt, LogLevel::error, LoggerTargets::all(),
                     std::nullopt, {}, std::nullopt, kModelSite);
    settle();
    EXPECT_EQ(fileMessages(), (std::vector<std::string>{"[ERROR] [Model] Saving failed: It broke.",
                                                        "[ERROR] [Model] Also broke."}));
}

platform::PlatformError chainOfDepth(int depth) {
    auto error = makeError(
        "Level", depth, "error " + std::to_string(depth),
        {{"Zeta", platform::PlistValue(std::int64_t{depth})}, {"Alpha", platform::PlistValue("a")}});
    for (int level = depth - 1; level >= 0; --level) {
        error = makeError("Level", level, "error " + std::to_string(level)).withUnderlyingError(error);
    }
    return error;
}

TEST_F(ProductionLoggerTest, UnderlyingErrorChainStopsAfterTenLevels) {
    start();
    logger->logError(chainOfDepth(12), std::nullopt, LogLevel::error, LoggerTargets::all(), std::nullopt, {},
                     std::nullopt, kModelSite);
    settle();
    auto messages = systemLogMessages();
    ASSERT_EQ(messages.size(), 12u);
    EXPECT_EQ(messages[0], "[Model] error 0");
    for (int depth = 1; depth <= 10; ++depth) {
        EXPECT_EQ(messages[depth], "[Model] Underlying error (" + std::to_string(depth) +
                                       "): domain=Level code=" + std::to_string(depth) + " error " +
                                       std::to_string(depth));
    }
    EXPECT_EQ(messages[11], "[Model] Underlying error chain exceeded max depth (10), stopping.");
}

TEST_F(ProductionLoggerTest, ChainOfTenHasNoDepthLineAndListsUserInfoSortedWithoutDescription) {
    start();
    logger->logError(chainOfDepth(10), std::nullopt, LogLevel::error, LoggerTargets::all(), std::nullopt, {},
                     std::nullopt, kModelSite);
    settle();
    const auto messages = systemLogMessages();
    ASSERT_EQ(messages.size(), 11u);
    EXPECT_EQ(messages[10],
              "[Model] Underlying error (10): domain=Level code=10 error 10\n  Alpha=a\n  Zeta=10");
}

TEST_F(ProductionLoggerTest, DeletedLogFileIsRecreatedAndNoLaterLineIsLost) {
    start();
    info("before");
    settle();
    std::filesystem::remove(logFile);
    info("after one");
    info("after two");
    settle();
    EXPECT_EQ(fileMessages(),
              (std::vector<std::string>{"[INFO] [Model] after one", "[INFO] [Model] after two"}));
}

TEST_F(ProductionLoggerTest, FirstFileWriteFailureIsReportedOnceAndFileLoggingResumes) {
    start();
    info("first");
    settle();
    std::filesystem::remove(logFile);
    std::filesystem::create_directory(logFile);  // the path can hold no file now
    info("lost one");
    settle();
    info("lost two");
    settle();
    auto events = spool();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].contains("exception"));

    std::filesystem::remove(logFile);
    env.advance(61s);
    info("back");
    info("again");
    settle();
    const auto messages = fileMessages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "[INFO] [Model] back");
    EXPECT_EQ(messages.back(), "[INFO] [Model] again");
    // The report's breadcrumb names the failure and travels with the next event.
    logger->logMessage("now", LogLevel::fault, LoggerTargets::all(), std::nullopt, kModelSite);
    settle();
    events = spool();
    ASSERT_EQ(events.size(), 2u);
    bool found = false;
    for (const auto& crumb : events[1]["breadcrumbs"]) {
        if (crumb.value("message", "").rfind("Failed writing to log file: ", 0) == 0) {
            found = true;
            EXPECT_EQ(crumb["level"], "fatal");
            EXPECT_FALSE(crumb.contains("data"));
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(ProductionLoggerTest, FaultMessageBecomesMessageEventWithFingerprintAndFatalBreadcrumb) {
    start();
    logger->logMessage("debug crumb", LogLevel::debug, LoggerTargets::all(), std::nullopt, kModelSite);
    info("Opened https://user:secret@example.com/path?token=abc.");
    logger->logMessage("Disk on fire", LogLevel::fault, LoggerTargets::all(), std::nullopt, kModelSite);
    logger->logMessage("after", LogLevel::fault, LoggerTargets::all(), std::nullopt, kModelSite);
    settle();
    const auto events = spool();
    ASSERT_EQ(events.size(), 2u);
    const auto& event = events[0];
    EXPECT_EQ(event["message"]["formatted"], "[Model] Disk on fire");
    EXPECT_EQ(event["fingerprint"], (nlohmann::json{"{{ default }}", "Tests/Model.cpp", "start()"}));
    EXPECT_EQ(event["environment"], "production");
    EXPECT_EQ(event["tags"]["release.track"], "production");
    EXPECT_EQ(event["tags"]["has_overrides"], "false");
    ASSERT_EQ(event["breadcrumbs"].size(), 1u);  // the info line; the debug one never reaches the service
    EXPECT_EQ(event["breadcrumbs"][0]["message"], "[Model] Opened <url>.");
    EXPECT_EQ(event["breadcrumbs"][0]["category"], "Info");
    const auto& capture = events[1]["breadcrumbs"].back();
    EXPECT_EQ(capture["level"], "fatal");
    EXPECT_EQ(capture["category"], "Fault");
    EXPECT_EQ(capture["message"], "[Model] Disk on fire");
    EXPECT_EQ(capture["data"], (nlohmann::json{{"file", "Tests/Model.cpp"}, {"function", "start()"}}));
}

TEST_F(ProductionLoggerTest, SameFaultErrorTwiceGivesOneErrorEventThenAMessageEvent) {
    start();
    const auto error = makeError("Store", 3, "Write failed.");
    for (int i = 0; i < 2; ++i) {
        logger->logError(error, std::string("Saving"), LogLevel::fault, LoggerTargets::all(), std::nullopt,
                         {{"extra", "1"}}, std::nullopt, kModelSite);
    }
    logger->logError(error, std::nullopt, LogLevel::fault, LoggerTargets::all(), std::nullopt, {},
                     std::vector<std::string>{"mine"}, kModelSite);
    settle();
    const auto events = spool();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["tags"]["throttledCount"], "0");
    EXPECT_EQ(events[0]["tags"]["errorSiteInfo"], "Saving");
    EXPECT_EQ(events[0]["tags"]["extra"], "1");
    EXPECT_EQ(events[0]["exception"]["values"][0]["type"], "Store Code=3");
    EXPECT_EQ(events[0]["fingerprint"], (nlohmann::json{"{{ default }}", "Tests/Model.cpp", "start()"}));
    EXPECT_FALSE(events[1].contains("exception"));
    EXPECT_EQ(events[1]["message"]["formatted"], "[Model] Saving: Write failed.");
    EXPECT_EQ(events[1]["fingerprint"],
              (nlohmann::json{"{{ default }}", "Tests/Model.cpp", ProductionLogger::kLogErrorFunction}));
    // Its own fingerprint makes another key, which passes, and is used as it is.
    EXPECT_EQ(events[2]["fingerprint"], nlohmann::json{"mine"});
    EXPECT_EQ(events[2]["tags"]["throttledCount"], "0");
    EXPECT_EQ(events[2]["tags"]["errorSiteInfo"], "");
}

TEST_F(ProductionLoggerTest, BundleVersionOneStartsNoClientAndSaysSo) {
    bundle.reset();
    bundle.emplace(platform::PlistValue::Dictionary{{"ReleaseConfiguration", platform::PlistValue("beta")},
                                                    {"CFBundleVersion", platform::PlistValue("1")}});
    start();
    logger->logMessage("Disk on fire", LogLevel::fault, LoggerTargets::all(), std::nullopt, kModelSite);
    settle();
    EXPECT_FALSE(client->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(client->spoolFile()));
    const auto messages = fileMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages[0].find("the bundle version is \"1\""), std::string::npos) << messages[0];
}

TEST_F(ProductionLoggerTest, WithoutEndpointNoClientStarts) {
    ::unsetenv("VURIREV_ERROR_REPORTING_ENDPOINT");
    start();
    EXPECT_FALSE(client->isEnabled());
    const auto messages = fileMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("no service endpoint is set"), std::string::npos);
}

TEST_F(ProductionLoggerTest, MalformedEndpointStartsNoClient) {
    ::setenv("VURIREV_ERROR_REPORTING_ENDPOINT", "http://key@reports.example/abc", 1);
    start();
    EXPECT_FALSE(client->isEnabled());
    const auto messages = fileMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("not a project address"), std::string::npos);
    EXPECT_EQ(messages[0].find("reports.example"), std::string::npos);
}

TEST_F(ProductionLoggerTest, MissingBundleChannelIsLoggedOnceAfterCreation) {
    bundle.reset();
    bundle.emplace(platform::PlistValue::Dictionary{});
    start();
    logger->logMessage("x", LogLevel::fault, LoggerTargets::all(), std::nullopt, kModelSite);
    settle();
    EXPECT_EQ(fileMessages().front(),
              "[ERROR] [Configuration] No release configuration found. Falling back to production.");
    const auto events = spool();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["environment"], "production");
    EXPECT_EQ(events[0]["tags"]["release.track"], "production");
}

// The logger on the process's own runtime (the pool's real threads, the real clock), in a sandbox, with no
// error reporting started.
class ProductionLoggerThreads : public ::testing::Test {
  protected:
    testsupport::PlatformSandbox sandbox;
    const bool noEndpoint = [] { return ::unsetenv("VURIREV_ERROR_REPORTING_ENDPOINT") == 0; }();
    testsupport::CapturedSystemLog systemLog;
    const std::filesystem::path logFile = [this] {
        auto file = sandbox.root() / "logs" / "desktop-applog-menu.txt";
        platform::createPrivateDirectories(file.parent_path());
        return file;
    }();
    platform::reporting::ErrorReportClient client{rt::SystemClock::shared()};
    ProductionLogger logger{platform::Url::fileUrl(logFile.string()),
                            LoggerConfiguration{"vistrel.app", "menu-bar-app", false}, client,
                            rt::SystemClock::shared()};
};

// On the process's own runtime (the pool's real threads, the real clock), lines logged from several threads
// at once each reach the file whole and once, every thread's in the order it logged them, and flush() ends
// after the last of them.
TEST_F(ProductionLoggerThreads, LinesFromSeveralThreadsArriveWholeOnceAndInEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kLines; ++i) {
                logger.logMessage("thread " + std::to_string(t) + " line " + std::to_string(i),
                                  LogLevel::info, LoggerTargets::all(), std::nullopt, kModelSite);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    rt::runBlocking(rt::poolExecutor(), logger.flush());
    EXPECT_EQ(logger.pendingFileWrites(), 0u);

    std::vector<int> next(kThreads, 0);
    int outOfOrder = 0;
    for (const auto& line : testsupport::readLines(logFile)) {
        int t = -1;
        int i = -1;
        if (std::sscanf(withoutTimestamp(line).c_str(), "[INFO] [Model] thread %d line %d", &t, &i) != 2)
            continue;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        if (i != next[t]) ++outOfOrder;
        next[t] = i + 1;
    }
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

// An object of a thread whose destructor logs after the thread's other objects, the logger's buffer for
// that thread among them, are gone: its line is still made whole and written.
ProductionLogger* loggerAtThreadEnd = nullptr;
struct LogsAtThreadEnd {
    ~LogsAtThreadEnd() {
        loggerAtThreadEnd->logMessage("thread ending", LogLevel::info, LoggerTargets::all(), std::nullopt,
                                      kModelSite);
    }
};

TEST_F(ProductionLoggerThreads, AnObjectOfAThreadLogsAfterTheThreadsOtherObjectsAreGone) {
    loggerAtThreadEnd = &logger;
    std::thread([this] {
        thread_local LogsAtThreadEnd atEnd;  // made before the logger's own, so it ends after them
        (void)&atEnd;
        logger.logMessage("thread running", LogLevel::info, LoggerTargets::all(), std::nullopt, kModelSite);
    }).join();
    rt::runBlocking(rt::poolExecutor(), logger.flush());
    loggerAtThreadEnd = nullptr;

    std::vector<std::string> lines;
    for (const auto& line : testsupport::readLines(logFile))
        if (line.find("] thread ") != std::string::npos) lines.push_back(withoutTimestamp(line));
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[INFO] [Model] thread running", "[INFO] [Model] thread ending"}));
}

TEST(ProcessLogger, EndsTheProgramWhenItsLogFileCannotBeMade) {
    testsupport::PlatformSandbox sandbox;  // nothing has made the log folder
    ::setenv("APP_SANDBOX_CONTAINER_ID", "T9QWX20R7B.app.quolt.voveve.menu", 1);
    testsupport::ChildProcess child("start-logger");
    ::unsetenv("APP_SANDBOX_CONTAINER_ID");
    const auto line = child.readLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("Fatal error: Starting logger failed: ", 0), 0u) << *line;
    EXPECT_NE(child.wait(), 0);
}

// Every file of the agent that logs speaks with the name of the type it belongs to: the application's and
// the model's files, the wiring, the remote-control side, the hot-key operations and the menu-bar item's
// control speak as "VistrelMenuBarApp"; no source name is a file name of this tree's own.
TEST(SourceNames, EveryFileThatLogsSpeaksAsItsType) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/src/MenuBarApp/App/Model.cpp", "VistrelMenuBarApp"},
        {"/src/MenuBarApp/App/VistrelMenuBarApp.cpp", "VistrelMenuBarApp"},
        {"/src/MenuBarApp/App/AgentWiring.cpp", "VistrelMenuBarApp"},
        {"/src/MenuBarApp/App/VistrelMenuBarAppMain.cpp", "VistrelMenuBarApp"},
        {"/src/MenuBarApp/RemoteControl/RemoteControlLink.cpp", "VistrelMenuBarApp"},
        {"/src/MenuBarApp/RemoteControl/RemoteControlCommands.cpp", "VistrelMenuBarApp"},
        {"/src/MenuBarApp/RemoteControl/HotKeyProcessorQueue.cpp", "VistrelMenuBarApp"},
        {"/src/MenuBarApp/RemoteControl/VistrelMenuBarProxy.cpp", "VistrelMenuBarProxy"},
        {"/src/MenuBarApp/HotKey/HotKeyProcessor.cpp", "HotKeyProcessor"},
        {"/src/MenuBarApp/Menu/MainMenuContentView.cpp", "MainMenuContentView"},
        {"/src/MenuBarApp/StreamClients/StreamClientsMonitor.cpp", "StreamClientsMonitor"},
        {"/src/MenuBarApp/StreamClients/UserNotifier.cpp", "UserNotifier"},
        {"/src/MenuBarApp/Logger/ProductionLogger.cpp", "ProductionLogger"},
        {"/src/Elsewhere/Tests/Model.cpp", "Model"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(sourceName(fileIdentity(path)), name) << path;
}

TEST(LogFileLocation, SandboxedAgentAndOutsideReaderNameTheSameFile) {
    testsupport::PlatformSandbox sandbox;
    ::setenv("APP_SANDBOX_CONTAINER_ID", "T9QWX20R7B.app.quolt.voveve.menu", 1);
    const auto inside = LogFileLocation::menuBarAppLogFilePath();
    ::unsetenv("APP_SANDBOX_CONTAINER_ID");
    const auto outside = LogFileLocation::menuBarAppLogFilePath();
    ASSERT_TRUE(inside && outside);
    EXPECT_EQ(inside->path(), outside->path());
    EXPECT_EQ(inside->lastPathComponent(), "desktop-applog-menu.txt");
    EXPECT_EQ(inside->path().rfind(sandbox.root().string(), 0), 0u);
    ::setenv("APP_SANDBOX_CONTAINER_ID", "../escape", 1);
    EXPECT_FALSE(LogFileLocation::menuBarAppLogFilePath());
    ::unsetenv("APP_SANDBOX_CONTAINER_ID");
}

}  // namespace
