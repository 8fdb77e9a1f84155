#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Common/FileWriter/LogFileWatch.h"
#include "Common/tests/FileWriterTestSupport.h"

namespace {

using Notice = logfile::LogFileWatch::Notice;
namespace fs = std::filesystem;

std::string noticeName(const ::testing::TestParamInfo<Notice>& info) {
    switch (info.param) {
        case Notice::kernelRing:
            return "KernelRing";
        case Notice::pollEachWrite:
            return "PollEachWrite";
        case Notice::statusEachWrite:
            return "StatusEachWrite";
    }
    return "Unknown";
}

// Every way of noticing a change must leave the writer writing where the path leads, as a status call
// after every write does.
class FileWriterWatchTest : public FileWriterTest, public ::testing::WithParamInterface<Notice> {
  protected:
    void SetUp() override { notice = GetParam(); }
};

// The log sits at "outer/logs/app-log.txt", where "outer" is a link to the folder "store".
struct Change {
    const char* what;
    std::function<void(const TemporaryFolder&)> make;
    std::vector<std::pair<std::string, std::string>> contents;  // after "A", the change, "B" and "C"
};

const std::vector<Change>& changes() {
    static const std::vector<Change> table{
        {"the file removed",
         [](const TemporaryFolder& f) { fs::remove(f.pathOf("store/logs/app-log.txt")); },
         {{"store/logs/app-log.txt", "BC"}}},
        {"the file replaced by a rename over it",
         [](const TemporaryFolder& f) {
             f.write("store/logs/new.txt", "new\n");
             fs::rename(f.pathOf("store/logs/new.txt"), f.pathOf("store/logs/app-log.txt"));
         },
         {{"store/logs/app-log.txt", "new\nBC"}}},
        {"the file moved away",
         [](const TemporaryFolder& f) {
             fs::rename(f.pathOf("store/logs/app-log.txt"), f.pathOf("store/logs/moved.txt"));
         },
         {{"store/logs/moved.txt", "AB"}, {"store/logs/app-log.txt", "C"}}},
        {"its folder moved away and made again",
         [](const TemporaryFolder& f) {
             fs::rename(f.pathOf("store/logs"), f.pathOf("store/moved"));
             fs::create_directory(f.pathOf("store/logs"));
         },
         {{"store/moved/app-log.txt", "AB"}, {"store/logs/app-log.txt", "C"}}},
        {"its folder removed and made again",
         [](const TemporaryFolder& f) {
             fs::remove_all(f.pathOf("store/logs"));
             fs::create_directory(f.pathOf("store/logs"));
         },
         {{"store/logs/app-log.txt", "BC"}}},
        {"the folder the link leads to moved away and made again",
         [](const TemporaryFolder& f) {
             fs::rename(f.pathOf("store"), f.pathOf("moved"));
             fs::create_directories(f.pathOf("store/logs"));
         },
         {{"moved/logs/app-log.txt", "AB"}, {"store/logs/app-log.txt", "C"}}},
        {"the link on the way pointed elsewhere",
         [](const TemporaryFolder& f) {
             fs::create_directories(f.pathOf("other/logs"));
             fs::create_directory_symlink("other", f.pathOf("outer.new"));
             fs::rename(f.pathOf("outer.new"), f.pathOf("outer"));
         },
         {{"store/logs/app-log.txt", "AB"}, {"other/logs/app-log.txt", "C"}}},
    };
    return table;
}

TEST_P(FileWriterWatchTest, WritingFollowsThePathWhateverChangesOnTheWayToTheFile) {
    for (const Change& change : changes()) {
        SCOPED_TRACE(change.what);
        TemporaryFolder root;
        fs::create_directories(root.pathOf("store/logs"));
        fs::create_directory_symlink("store", root.pathOf("outer"));
        writer = std::make_unique<FileWriter>(platform::Url::fileUrl(root.pathOf("outer/logs/app-log.txt")),
                                              FileWriter::RotationConfiguration::defaultConfiguration(),
                                              env.clock(), notice);
        run(writer->writeString("A"));
        change.make(root);
        run(writer->writeString("B"));  // the open file still takes it (written again where it was lost)
        run(writer->writeString("C"));
        for (const auto& [name, content] : change.contents) EXPECT_EQ(root.read(name), content) << name;
        writer.reset();
    }
}

TEST_P(FileWriterWatchTest, APermissionChangeAloneLeavesTheFileInPlace) {
    open();
    run(writer->writeString("A"));
    ::chmod(folder.pathOf(kFileName).c_str(), 0640);
    run(writer->writeString("B"));
    run(writer->writeString("C"));
    EXPECT_EQ(folder.read(kFileName), "ABC");  // nothing written twice
    struct stat info {};
    ASSERT_EQ(::stat(folder.pathOf(kFileName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // not opened again (which would make it the user's alone)
}

TEST_P(FileWriterWatchTest, RotationIsDecidedOnTheSizeTheFileSystemReports) {
    open(limit(5, 10));
    run(writer->writeString("12345"));
    fs::resize_file(folder.pathOf(kFileName), 0);  // emptied by someone else
    run(writer->writeString("123456"));            // 11 bytes written, but the file holds 6
    EXPECT_TRUE(copies().empty());
    run(writer->writeString("7890"));
    EXPECT_EQ(copies(), std::vector<std::string>{kFirstCopy});
    EXPECT_EQ(folder.read(kFirstCopy), "1234567890");
    EXPECT_EQ(folder.read(kFileName), "");
}

TEST_P(FileWriterWatchTest, AFolderMountedOverTheWayIsNoticed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to mount a folder";
    // A mount table of this process's own (taken before the writer watches it), so that the watches of
    // other processes see no change.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "this system gives no mount table of one's own (errno " << errno << ")";
    fs::create_directories(folder.pathOf("logs"));
    fs::create_directories(folder.pathOf("other"));
    open(FileWriter::RotationConfiguration::defaultConfiguration(), "logs/app-log.txt");
    run(writer->writeString("A"));
    ASSERT_EQ(
        ::mount(folder.pathOf("other").c_str(), folder.pathOf("logs").c_str(), nullptr, MS_BIND, nullptr), 0)
        << errno;
    run(writer->writeString("B"));
    run(writer->writeString("C"));
    writer.reset();
    ::umount2(folder.pathOf("logs").c_str(), MNT_DETACH);
    EXPECT_EQ(folder.read("logs/app-log.txt"), "AB");
    EXPECT_EQ(folder.read("other/app-log.txt"), "C");
}

INSTANTIATE_TEST_SUITE_P(Notices, FileWriterWatchTest,
                         ::testing::Values(Notice::kernelRing, Notice::pollEachWrite,
                                           Notice::statusEachWrite),
                         noticeName);

// The watch itself: a change made by another process is in the answer as soon as its call has returned,
// and the writer's own writes, or other files coming and going beside it, are no change.
// The mount table is shared with every other program, whose mounts are reported as possible changes too: a
// test that needs a quiet watch arms it again until it is quiet.
class LogFileWatchTest : public ::testing::TestWithParam<Notice> {
  protected:
    void SetUp() override {
        descriptor_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(descriptor_, 0);
    }

    // Arms the watch until it reports no change at once (another program may be busy beside the path).
    static bool armQuiet(logfile::LogFileWatch& watch, const std::string& path, int descriptor) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            watch.arm(path, descriptor);
            if (!watch.mayHaveChanged()) return true;
        }
        return false;
    }
    void TearDown() override {
        watch_.disarm();
        if (descriptor_ >= 0) ::close(descriptor_);
    }

    // Runs `change` in a child process and waits for it to end.
    static void inAnotherProcess(const std::function<void()>& change) {
        const pid_t child = ::fork();
        if (child == 0) {
            change();
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    }

    TemporaryFolder folder_;
    std::string path_ = folder_.pathOf("app-log.txt");
    int descriptor_ = -1;
    logfile::LogFileWatch watch_{GetParam()};
};

TEST_P(LogFileWatchTest, OwnWritesOtherFilesAndModesOfFoldersAreNoChange) {
    bool quiet = false;
    for (int attempt = 0; attempt < 20 && !quiet; ++attempt) {
        ASSERT_TRUE(armQuiet(watch_, path_, descriptor_));
        for (int line = 0; line < 100; ++line) ASSERT_EQ(::write(descriptor_, "line\n", 5), 5);
        folder_.write("app-log.2026-01-01-00-00-00-000.txt", "a copy");
        ::chmod(folder_.pathOf("app-log.2026-01-01-00-00-00-000.txt").c_str(), 0640);  // another entry's mode
        fs::remove(folder_.pathOf("app-log.2026-01-01-00-00-00-000.txt"));
        ::chmod(folder_.path().c_str(), 0700);  // the folder's own mode, kept as it was
        quiet = !watch_.mayHaveChanged();
    }
    EXPECT_TRUE(quiet) << "every attempt reported a change";
}

TEST_P(LogFileWatchTest, AChangeByAnotherProcessIsNoticedOnceItsCallReturns) {
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> table{
        {"removed", [](const std::string& path) { ::unlink(path.c_str()); }},
        {"moved", [](const std::string& path) { ::rename(path.c_str(), (path + ".moved").c_str()); }},
        {"folder moved",
         [](const std::string& path) {
             const std::string folder = fs::path(path).parent_path();
             ::rename(folder.c_str(), (folder + ".moved").c_str());
         }},
    };
    for (const auto& [what, change] : table) {
        SCOPED_TRACE(what);
        TemporaryFolder folder;
        fs::create_directory(folder.pathOf("logs"));
        const std::string path = folder.pathOf("logs/app-log.txt");
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        ASSERT_GE(descriptor, 0);
        ASSERT_TRUE(armQuiet(watch_, path, descriptor));
        inAnotherProcess([&, change = change] { change(path); });
        EXPECT_TRUE(watch_.mayHaveChanged());
        watch_.disarm();
        ::close(descriptor);
    }
}

TEST_P(LogFileWatchTest, AWatchThatCannotBeSetUpAlwaysAnswersThatSomethingMayHaveChanged) {
    watch_.arm(folder_.pathOf("missing/app-log.txt"), descriptor_);
    EXPECT_TRUE(watch_.mayHaveChanged());
    ASSERT_TRUE(armQuiet(watch_, path_, descriptor_));
    watch_.disarm();
    EXPECT_TRUE(watch_.mayHaveChanged());
}

INSTANTIATE_TEST_SUITE_P(Notices, LogFileWatchTest,
                         ::testing::Values(Notice::kernelRing, Notice::pollEachWrite), noticeName);

TEST(LogFileWatchWithoutNotices, AlwaysAnswersThatSomethingMayHaveChanged) {
    TemporaryFolder folder;
    const int descriptor = ::open(folder.pathOf("app-log.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    logfile::LogFileWatch watch(Notice::statusEachWrite);
    watch.arm(folder.pathOf("app-log.txt"), descriptor);
    EXPECT_TRUE(watch.mayHaveChanged());
    ::close(descriptor);
}

}  // namespace
