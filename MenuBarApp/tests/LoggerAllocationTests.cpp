// The agent's logger with every allocation of this program counted: what a log line costs in allocations
// on its way from the logging call to the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Common/tests/AllocationCounter.h"
#include "MenuBarApp/Logger/ProductionLogger.h"
#include "MenuBarApp/tests/LoggerTestSupport.h"

namespace {

constexpr std::size_t kTexts = 100;
constexpr std::size_t kRounds = 4;  // each text logged this often a burst: within its free passes
constexpr std::size_t kLinesPerBurst = kTexts * kRounds;
const SourceLocation kSite{"Tests/Model.cpp", "start()", 42};

// A line of a text the logger has seen before, to the file (and to an error-reporting client that was never
// started): its text is made in buffers the logger keeps, the throttle decides without copying it, and a
// burst of calls is taken by one executor turn, so a burst of lines allocates next to nothing. The caller's
// own strings are made before counting, as a caller makes them whoever logs them.
TEST(LoggerAllocation, LinesOfSeenTextsCostNoAllocationOfTheirOwn) {
    ::unsetenv("VURIREV_ERROR_REPORTING_ENDPOINT");
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    testsupport::CapturedSystemLog systemLog;  // the start lines go there
    const auto logFile = sandbox.root() / "logs" / "desktop-applog-menu.txt";
    platform::createPrivateDirectories(logFile.parent_path());
    platform::reporting::ErrorReportClient client(env.clock());
    ProductionLogger logger(platform::Url::fileUrl(logFile.string()),
                            LoggerConfiguration{"vistrel.app", "menu-bar-app", false}, client, env.clock());
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < kTexts; ++i) {
        std::string text = "message " + std::to_string(i) + " ";
        text.resize(100, 'm');
        texts.push_back(std::move(text));
    }
    const LoggerTargets targets = LoggerTargets::all().removing(LoggerTargets::systemLog());
    const auto burst = [&] {
        std::vector<std::string> lines;  // the callers' strings
        for (std::size_t i = 0; i < kLinesPerBurst; ++i) lines.push_back(texts[i % kTexts]);
        const long before = testsupport::allocationCount.load();
        for (auto& line : lines)
            logger.logMessage(std::move(line), LogLevel::info, targets, std::nullopt, kSite);
        env.runUntilIdle();
        return testsupport::allocationCount.load() - before;
    };
    burst();  // every text seen once, the logger's buffers grown to a burst's size
    burst();
    const long allocations = burst();
    EXPECT_EQ(logger.pendingFileWrites(), 0u);
    std::size_t written = 0;
    for (const auto& line : testsupport::readLines(logFile))
        written += line.find("] message ") != std::string::npos;
    EXPECT_EQ(written, 3 * kLinesPerBurst);
    // A burst's turn and its job may allocate; the lines themselves do not.
    EXPECT_LE(allocations, 8) << "for " << kLinesPerBurst << " lines";
}

}  // namespace
