#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "Common/tests/FileWriterTestSupport.h"
#include "Platform/foundation/PlatformError.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

// Runs `task` and returns the error it ends with.
template <typename Error>
Error failure(rt::TaskEnvironment& env, rt::Task<void> task) {
    try {
        env.run(std::move(task));
    } catch (const Error& error) {
        return error;
    }
    throw std::runtime_error("the task did not fail as expected");
}

TEST_F(FileWriterTest, AFileRemovedWhileOpenIsMadeAgainAndWritingGoesOnThere) {
    open();
    run(writer->writeString("A"));
    std::filesystem::remove(folder.pathOf(kFileName));
    run(writer->writeString("B"));  // went to the removed file, so it is written again into the new one
    run(writer->writeString("C"));
    EXPECT_EQ(folder.read(kFileName), "BC");
}

TEST_F(FileWriterTest, AFileReplacedOrMovedAwayIsLeftToItsNewOwner) {
    open();
    std::filesystem::remove(folder.pathOf(kFileName));
    folder.write(kFileName, "new file\n");
    run(writer->writeString("A"));
    EXPECT_EQ(folder.read(kFileName), "new file\nA");

    std::filesystem::rename(folder.pathOf(kFileName), folder.pathOf("moved.txt"));
    run(writer->writeString("B"));  // still reached a file: the moved one
    run(writer->writeString("C"));
    EXPECT_EQ(folder.read("moved.txt"), "new file\nAB");
    EXPECT_EQ(folder.read(kFileName), "C");
}

TEST_F(FileWriterTest, WhenTheFileCannotBeMadeAgainTheStatusFailureIsReportedAndEachWriteRetries) {
    open();
    std::filesystem::remove_all(folder.path());
    EXPECT_EQ(failure<FileStatistics::Error>(env, writer->writeString("lost")),
              FileStatistics::Error::failedWithErrNo(ENOENT));
    EXPECT_EQ(failure<platform::PlatformError>(env, writer->writeString("lost too")).code(),
              platform::kFileNoSuchFileError);

    std::filesystem::create_directory(folder.path());
    run(writer->writeString("back"));
    EXPECT_EQ(folder.read(kFileName), "back");
}

TEST_F(FileWriterTest, ACopyNameThatIsTakenFailsTheRotationAndTheNextWriteTriesAgain) {
    folder.write(kFirstCopy, "not ours");
    open(limit(5, 10));
    EXPECT_EQ(failure<platform::PlatformError>(env, writer->writeString("0123456789")).code(),
              platform::kFileWriteFileExistsError);
    EXPECT_EQ(folder.read(kFileName), "0123456789");  // kept whole, still above the limit

    env.advance(1ms);
    run(writer->writeString("+"));
    EXPECT_THAT(copies(), ElementsAre(kFirstCopy, "app-log.2026-01-01-00-00-00-001.txt"));
    EXPECT_EQ(folder.read(kFirstCopy), "not ours");
    EXPECT_EQ(folder.read("app-log.2026-01-01-00-00-00-001.txt"), "0123456789+");
    EXPECT_EQ(folder.read(kFileName), "");
}

// Takes another user's identity for its lifetime (the process must run as root), so that the file
// system's permission checks apply to the writer.
class OtherUser {
  public:
    OtherUser() {
        if (::seteuid(65534) != 0) throw std::runtime_error("seteuid failed");
    }
    ~OtherUser() { (void)::seteuid(0); }
};

// Permission failures need a user whom permissions bind: root takes another identity for the failing part.
class FileWriterPermissionTest : public FileWriterTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user whom permissions bind";
    }
};

TEST_F(FileWriterPermissionTest, AFailedRecreationIsRetriedBeforeTheNextWrite) {
    // In a folder with the sticky bit, the other user may add copies but not remove root's log file.
    ::chmod(folder.path().c_str(), 01777);
    open(limit(5, 10));
    // The log file is made 0600; the other user must be able to read it to copy it aside.
    ::chmod(folder.pathOf(kFileName).c_str(), 0644);
    {
        OtherUser other;
        EXPECT_EQ(failure<platform::PlatformError>(env, writer->writeString("0123456789")).code(), EPERM);
        EXPECT_EQ(failure<platform::PlatformError>(env, writer->writeString("not written")).code(), EPERM);
    }
    EXPECT_THAT(copies(), ElementsAre(kFirstCopy));
    EXPECT_EQ(folder.read(kFirstCopy), "0123456789");

    run(writer->writeString("recovered"));
    EXPECT_EQ(folder.read(kFileName), "recovered");
}

TEST_F(FileWriterPermissionTest, WhileTheFileCannotBeMadeAgainTheOpenOneKeepsTakingLines) {
    ::chmod(folder.path().c_str(), 0755);  // the other user may look in, but not make the file again
    open();
    run(writer->writeString("A"));
    std::filesystem::rename(folder.pathOf(kFileName), folder.pathOf("moved.txt"));
    {
        OtherUser other;
        // The failure carries what kept the file from being made, not that it was missing.
        EXPECT_EQ(failure<FileStatistics::Error>(env, writer->writeString("B")),
                  FileStatistics::Error::failedWithErrNo(EACCES));
        EXPECT_EQ(failure<platform::PlatformError>(env, writer->writeString("C")).code(), EACCES);
    }
    EXPECT_EQ(folder.read("moved.txt"), "ABC");  // no line lost while the file could not be made
    run(writer->writeString("D"));
    EXPECT_EQ(folder.read(kFileName), "D");
    EXPECT_EQ(folder.read("moved.txt"), "ABC");
}

TEST_F(FileWriterPermissionTest, AFailedStatusCallKeepsTheBytesAndSkipsRotation) {
    open(limit(5, 10));
    {
        OtherUser other;  // may not look into root's folder; the open file still takes writes
        EXPECT_EQ(failure<FileStatistics::Error>(env, writer->writeString("0123456789")),
                  FileStatistics::Error::failedWithErrNo(EACCES));
    }
    EXPECT_EQ(folder.read(kFileName), "0123456789");
    EXPECT_TRUE(copies().empty());
}

}  // namespace
