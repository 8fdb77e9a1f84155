#include "Platform/foundation/log/UnifiedLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "Platform/foundation/PlatformPaths.h"
#include "Platform/tests/PlatformTestSupport.h"

namespace {

using platform::OSLogType;

// In the child role "log-to-stderr": one line at each level, standard error joined to the output.
[[maybe_unused]] const int childRoleRun = [] {
    if (auto role = testsupport::childRole(); role && *role == "log-to-stderr") {
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        ::unsetenv("VURIREV_LOG_LEVEL");
        platform::UnifiedLog log("vistrel.app", "menu-bar-app");
        log.log(OSLogType::debug, "hidden");
        log.log(OSLogType::info, "two\nlines");
        log.log(OSLogType::fault, "bad");
        std::_Exit(0);
    }
    return 0;
}();

// VURIREV_LOG_LEVEL as named (null: unset) for the lifetime of the value.
struct LevelVariable {
    explicit LevelVariable(const char* value) {
        if (value)
            ::setenv("VURIREV_LOG_LEVEL", value, 1);
        else
            ::unsetenv("VURIREV_LOG_LEVEL");
    }
    ~LevelVariable() { ::unsetenv("VURIREV_LOG_LEVEL"); }
};

// The variable names the lowest level a handle accepts, read when the handle is made: a later change of
// the variable leaves the handle as it was (a line costs no look into the environment).
TEST(UnifiedLog, AcceptsLevelsFromTheLowestNamedOneWhenMade) {
    const OSLogType levels[] = {OSLogType::debug, OSLogType::info, OSLogType::default_, OSLogType::error,
                                OSLogType::fault};
    const struct {
        const char* variable;
        int lowestAccepted;  // index into `levels`
    } cases[] = {{nullptr, 1}, {"debug", 0}, {"info", 1}, {"default", 2},
                 {"error", 3}, {"fault", 4}, {"loud", 1}};
    for (const auto& c : cases) {
        std::optional<platform::UnifiedLog> log;
        {
            LevelVariable level(c.variable);
            log.emplace("s", "c");
        }
        LevelVariable changed(c.lowestAccepted == 0 ? "fault" : "debug");
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(log->isEnabled(levels[i]), i >= c.lowestAccepted)
                << (c.variable ? c.variable : "unset") << " level " << i;
        }
    }
}

TEST(UnifiedLog, CaptureSinkTakesAcceptedLinesWithTheirHandle) {
    std::vector<platform::UnifiedLogEntry> captured;
    auto previous = platform::setUnifiedLogCaptureSink(
        [&](const platform::UnifiedLogEntry& entry) { captured.push_back(entry); });
    platform::UnifiedLog log("vistrel.app", "menu-bar-app");
    log.log(OSLogType::debug, "dropped");
    log.log(OSLogType::error, "kept");
    platform::setUnifiedLogCaptureSink(previous);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].subsystem, "vistrel.app");
    EXPECT_EQ(captured[0].category, "menu-bar-app");
    EXPECT_EQ(captured[0].level, OSLogType::error);
    EXPECT_EQ(captured[0].message, "kept");
}

TEST(UnifiedLog, WritesToStandardErrorWithoutASink) {
    testsupport::ChildProcess child("log-to-stderr");
    std::vector<std::string> lines;
    while (auto line = child.readLine()) lines.push_back(*line);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"vistrel.app[menu-bar-app] INFO: two", "lines",
                                               "vistrel.app[menu-bar-app] FAULT: bad"}));
}

TEST(UserFolders, StateLibraryAndContainerFoldersFollowTheRootAndTheSandbox) {
    testsupport::PlatformSandbox sandbox;
    EXPECT_EQ(platform::stateFolder(), sandbox.root() / "state" / "vurirev");
    const auto library = sandbox.root() / "data" / "vurirev" / "Library";
    EXPECT_EQ(platform::userLibraryFolders(), std::vector<std::filesystem::path>{library});
    EXPECT_EQ(platform::userApplicationSupportFolders().front(), library / "Application Support");
    ::setenv(platform::kSandboxContainerVariable, "app.example", 1);
    EXPECT_EQ(platform::userApplicationSupportFolders().front(),
              library / "Containers" / "app.example" / "Data" / "Library" / "Application Support");
    ::setenv(platform::kSandboxContainerVariable, "..", 1);
    EXPECT_TRUE(platform::userApplicationSupportFolders().empty());
    ::unsetenv(platform::kSandboxContainerVariable);
}

}  // namespace
