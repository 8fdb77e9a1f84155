#include "Platform/foundation/log/UnifiedLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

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

struct LevelVariable {
    explicit LevelVariable(const char* value) { ::setenv("VURIREV_LOG_LEVEL", value, 1); }
    ~LevelVariable() { ::unsetenv("VURIREV_LOG_LEVEL"); }
};

TEST(UnifiedLog, AcceptsLevelsFromTheLowestNamedOne) {
    platform::UnifiedLog log("s", "c");
    EXPECT_FALSE(log.isEnabled(OSLogType::debug));  // kept only when asked for
    EXPECT_TRUE(log.isEnabled(OSLogType::info));
    {
        LevelVariable level("debug");
        EXPECT_TRUE(log.isEnabled(OSLogType::debug));
    }
    LevelVariable level("error");
    EXPECT_FALSE(log.isEnabled(OSLogType::default_));
    EXPECT_TRUE(log.isEnabled(OSLogType::error));
    EXPECT_TRUE(log.isEnabled(OSLogType::fault));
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
