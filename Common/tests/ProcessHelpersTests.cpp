/*
 * Checks the process, text and system helpers, partly against the real machine and partly under
 * controlled conditions. Process facts come from the environment, the kernel and the running test
 * program, while time is virtual wherever a task environment exists and no other clock is passed.
 * Notifications are queued by a center and delivered when the test runs the environment. Two tests
 * expect the program to be called common_ProcessHelpersTests, so renaming it means changing them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "Common/Process/ProcessHelpers.h"
#include "Common/Process/SystemHelpers.h"
#include "Common/Text/TextHelpers.h"
#include "Platform/foundation/process/ProcessInfo.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/testing/TestProcess.h"
#include "Platform/tests/PlatformTestSupport.h"

namespace {

TEST(ProcessFacts, ArchitectureSandboxAndBootTime) {
    const std::string architecture = ProcessInfo::architecture();
    EXPECT_THAT(architecture, testing::AnyOf("x86_64", "aarch64", "arm64", "riscv64", "i686"));

    // Expects the variable to be absent when the test starts. The environment belongs to the whole
    // process, so the variable is removed again for the tests that follow.
    EXPECT_FALSE(ProcessInfo::isSandboxed());
    ::setenv("APP_SANDBOX_CONTAINER_ID", "", 1);
    EXPECT_TRUE(ProcessInfo::isSandboxed());
    ::unsetenv("APP_SANDBOX_CONTAINER_ID");

    rt::TaskEnvironment env;  // virtual time: 1,000 s after boot
    EXPECT_DOUBLE_EQ(ProcessInfo::timeSinceBoot(), 1000.0);
    // Virtual time stands still between calls, so the boot time can be compared exactly with now
    // less 1,000 s.
    EXPECT_EQ(ProcessInfo::bootTime(), env.clock().wallNow() - std::chrono::seconds(1000));
    env.advance(std::chrono::milliseconds(1500));
    EXPECT_DOUBLE_EQ(ProcessInfo::timeSinceBoot(), 1001.5);
}

TEST(ProcessFacts, RealTimeSinceBootCountsLikeTheKernelsUptime) {
    double uptime = 0;
    std::ifstream("/proc/uptime") >> uptime;
    // The real clock is passed explicitly. The margin allows for time passing between the two
    // reads.
    EXPECT_NEAR(ProcessInfo::timeSinceBoot(rt::SystemClock::shared()), uptime, 5.0);
}

TEST(ProcessIdentifierTest, PathAndNameOfAProcess) {
    const auto self = platform::ProcessInfo::processIdentifier();
    EXPECT_EQ(ProcessIdentifier::processPath(self), platform::ProcessInfo::executablePath());
    EXPECT_EQ(ProcessIdentifier::processName(self), "common_ProcessHelpersTests");
    try {
        ProcessIdentifier::processName(0x7FFFFFF0);  // beyond any process identifier
        ADD_FAILURE() << "no error";
    } catch (const ProcessIdentifier::Error& error) {
        EXPECT_EQ(error, ProcessIdentifier::Error::emptyProcessPath());
    }
}

TEST(ProcessIdentifierTest, NameOfAProgramWhoseFileWasReplacedOnDisk) {
    testsupport::PlatformSandbox sandbox;
    const auto program = sandbox.root() / "Some";
    std::error_code error;
    // The overload with an error code does not throw, so a failed copy can lead to a skip.
    std::filesystem::copy_file("/bin/sleep", program, error);
    if (error) GTEST_SKIP() << "cannot copy /bin/sleep to start a program of our own: " << error.message();
    std::unique_ptr<testsupport::TestProcess> running;  // started once the call returns
    try {
        running = std::make_unique<testsupport::TestProcess>(
            testsupport::Launch{.program = program.string(), .arguments = {"30"}});
    } catch (const std::runtime_error& failure) {
        // Only a refusal to execute, recognised by the system's text for EACCES, is blamed on the
        // folder and skips the test. Any other failure to start counts as a real one.
        if (std::string(failure.what()).find(std::strerror(EACCES)) == std::string::npos)
            FAIL() << failure.what();
        GTEST_SKIP() << "the temporary folder does not allow running programs";
    }
    const pid_t pid = running->pid();
    EXPECT_EQ(ProcessIdentifier::processName(pid), "Some");
    // Renaming a new file over the program swaps the directory entry while the process keeps
    // running the old file. Linux then adds " (deleted)" to the process's executable link, and
    // both helpers must answer without it.
    std::ofstream(sandbox.root() / "Some.new") << "a newer version";
    std::filesystem::rename(sandbox.root() / "Some.new", program);

    EXPECT_EQ(ProcessIdentifier::processPath(pid), program.string());
    EXPECT_EQ(ProcessIdentifier::processName(pid), "Some");
}

TEST(TextHelpers, JavaScriptEscapingAndFourCharCodes) {
    // The input here holds a backslash followed by the letter n, so the backslash is doubled; the
    // next one holds a real line break, which becomes those two characters.
    EXPECT_EQ(javaScriptEscaped("a\\nb"), "a\\\\nb");
    EXPECT_EQ(javaScriptEscaped("a\nb"), "a\\nb");
    EXPECT_EQ(javaScriptEscaped("'\"\r\t\x01\u2028"), "\\'\\\"\\r\\t\x01\u2028");

    // The characters form one number, first byte highest: 0x73, 0x63, 0x70 and 0x69 give
    // 0x73637069, which is 1935896681.
    EXPECT_EQ(fourCharCode("scpi"), 1935896681u);
    // The accented text has four characters but eight bytes in UTF-8, and it is refused like the
    // others.
    for (const char* text : {"scp", "scpix", "\u00e9\u00e9\u00e9\u00e9", ""})
        EXPECT_FALSE(fourCharCode(text)) << text;

    // Letters beyond ASCII are lowered as well, U+0178 to U+00FF for one, but U+0130 stays as it
    // is.
    EXPECT_EQ(unicodeLowercased("SID \u00C4rger \u0130 \u0391\u0414 \u0178\u0141"),
              "sid \u00e4rger \u0130 \u03b1\u0434 \u00ff\u0142");
}

TEST(SystemHelpersTest, HandlerRunsOnTheMainExecutorWhileItsTokenIsKept) {
    rt::TaskEnvironment env;
    platform::NotificationCenter center;
    platform::CancellableSet subscriptions;
    std::vector<std::string> received;
    registerHandler(center, "didChange", subscriptions, [&](const platform::Notification& note) {
        EXPECT_TRUE(env.main().isCurrent());
        received.push_back(note.userInfo.at("value").asText() ? *note.userInfo.at("value").asText() : "");
    });
    // The token lands in the caller's set, and the subscription lasts only as long as it stays
    // there.
    ASSERT_EQ(subscriptions.size(), 1u);

    center.post({"didChange", nullptr, {{"value", "first"}}});
    center.post({"other", nullptr, {{"value", "ignored"}}});
    EXPECT_TRUE(received.empty());  // delivered by the main executor, not on the posting call
    env.runUntilIdle();
    EXPECT_EQ(received, std::vector<std::string>{"first"});

    center.post({"didChange", nullptr, {{"value", "late"}}});
    subscriptions.clear();  // ends the subscription before the queued delivery runs
    env.runUntilIdle();
    EXPECT_EQ(received, std::vector<std::string>{"first"});
}

TEST(SystemHelpersTest, UniqueTemporaryFoldersArePrivate) {
    // Has to exist before the first call, since the folders are expected under its tmp.
    testsupport::PlatformSandbox sandbox;
    const auto first = FileManager::createGloballyUniqueSubdirectoryInTemporaryDirectory();
    const auto second = FileManager::createGloballyUniqueSubdirectoryInTemporaryDirectory();
    EXPECT_NE(first, second);
    for (const auto& url : {first, second}) {
        EXPECT_TRUE(url.hasDirectoryPath());
        EXPECT_EQ(std::filesystem::path(url.path()).parent_path(), sandbox.root() / "tmp");
        // A random UUID in capitals, marked by the 4 and by 8, 9, A or B, then a hyphen and the
        // program's name.
        EXPECT_THAT(
            url.lastPathComponent(),
            testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"
                                  "-common_ProcessHelpersTests"));
        EXPECT_EQ(std::filesystem::status(url.path()).permissions(), std::filesystem::perms::owner_all);
    }
}

}  // namespace
