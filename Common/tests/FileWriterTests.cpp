#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "Common/FileWriter/FileStatistics.h"
#include "Common/FileWriter/LogTimestamp.h"
#include "Common/FileWriter/RotatedFileNames.h"
#include "Common/tests/FileWriterTestSupport.h"
#include "Platform/foundation/PlatformError.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

rt::WallTime utc(std::chrono::sys_days day, rt::Duration time = {}) {
    return rt::WallTime(day.time_since_epoch() + time);
}

TEST_F(FileWriterTest, CreatesAMissingFileEmptyAndAppendsToAnExistingOne) {
    open();
    EXPECT_EQ(folder.read(kFileName), "");
    writer.reset();

    folder.write(kFileName, "before\n");
    open();
    run(writer->writeString("after"));
    EXPECT_EQ(folder.read(kFileName), "before\nafter");
}

TEST_F(FileWriterTest, WritesStampedLinesRawTextAndBytes) {
    open();
    env.advance(1234ms);
    run(writer->writeLogMessage("hello"));
    env.advance(1h + 2min + 3s);
    run(writer->writeLogMessageSeparator());
    run(writer->writeString("raw"));
    run(writer->writeData({0x00, 0xff, '\n'}));
    EXPECT_EQ(folder.read(kFileName), std::string("2026-01-01 00:00:01:234 hello\n"
                                                  "2026-01-01 01:02:04:234 -------------------------------\n"
                                                  "raw") +
                                          std::string("\0\xff\n", 3));
}

TEST_F(FileWriterTest, RotatesWhenAWriteBringsTheFileToExactlyTheLimit) {
    open();
    run(writer->writeString(std::string(1048575, 'a')));
    EXPECT_THAT(copies(), IsEmpty());

    run(writer->writeString("b"));
    EXPECT_THAT(copies(), ElementsAre(kFirstCopy));
    EXPECT_EQ(std::filesystem::file_size(folder.pathOf(kFirstCopy)), 1048576u);
    EXPECT_EQ(folder.read(kFileName), "");
}

struct SizeCase {
    const char* name;
    double limitInMebibyte;
    std::size_t bytes;
    bool rotates;
};

class RotationLimitTest : public FileWriterTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RotationLimitTest, RotatesOnlyAtOrAboveAPositiveLimit) {
    const SizeCase& sizeCase = GetParam();
    open({5, sizeCase.limitInMebibyte});
    const std::string bytes(sizeCase.bytes, 'x');
    run(writer->writeString(bytes));
    if (sizeCase.rotates) {
        EXPECT_THAT(copies(), ElementsAre(kFirstCopy));
        EXPECT_EQ(folder.read(kFirstCopy), bytes);  // the write that triggered it goes whole into the copy
        EXPECT_EQ(folder.read(kFileName), "");
    } else {
        EXPECT_THAT(copies(), IsEmpty());
        EXPECT_EQ(folder.read(kFileName), bytes);
    }
}

constexpr double kEpsilon = 2.220446049250313e-16;

INSTANTIATE_TEST_SUITE_P(Limits, RotationLimitTest,
                         ::testing::Values(SizeCase{"OneByteBelow", 100 / 1048576.0, 99, false},
                                           SizeCase{"Exactly", 100 / 1048576.0, 100, true},
                                           SizeCase{"OneWriteFarAbove", 100 / 1048576.0, 250, true},
                                           SizeCase{"Zero", 0.0, 5000, false},
                                           SizeCase{"Negative", -1.0, 5000, false},
                                           SizeCase{"Epsilon", kEpsilon, 5000, false},
                                           SizeCase{"TwiceEpsilon", 2 * kEpsilon, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string copyName(int day) {
    return "app-log.2025-01-0" + std::to_string(day) + "-10-00-00-000.txt";
}

struct CountCase {
    const char* name;
    std::int64_t maximumFileCount;
    int copiesBefore;  // made on 2025-01-01, 02, ... in that order
    std::vector<std::string> copiesAfter;
};

class RotationCountTest : public FileWriterTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(RotationCountTest, KeepsAtMostTheMaximumRemovingTheOldest) {
    const CountCase& countCase = GetParam();
    for (int day = 1; day <= countCase.copiesBefore; ++day) folder.write(copyName(day), "old");
    open(limit(countCase.maximumFileCount, 10));
    run(writer->writeString("0123456789"));
    EXPECT_EQ(copies(), countCase.copiesAfter);
    EXPECT_EQ(folder.read(kFileName), "");
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RotationCountTest,
    ::testing::Values(
        CountCase{"NoCopyKeptAndOldOnesLeftAlone", 0, 2, {copyName(1), copyName(2)}},
        CountCase{
            "BelowTheMaximum", 5, 3, {copyName(1), copyName(2), copyName(3), FileWriterTest::kFirstCopy}},
        CountCase{"AtTheMaximum",
                  5,
                  5,
                  {copyName(2), copyName(3), copyName(4), copyName(5), FileWriterTest::kFirstCopy}}),
    [](const auto& info) { return std::string(info.param.name); });

// After the maximum was lowered, a person's older logs go one at a time: each rotation adds its copy and
// removes only the oldest one, however many are in excess.
TEST_F(FileWriterTest, AboveALoweredMaximumEachRotationRemovesOnlyTheOldestCopy) {
    for (int day = 1; day <= 8; ++day) folder.write(copyName(day), "old");
    open(limit(5, 10));
    for (int rotation = 1; rotation <= 3; ++rotation) {
        run(writer->writeString("0123456789"));
        env.advance(1ms);
        const auto names = copies();
        EXPECT_EQ(names.size(), 8u) << "after rotation " << rotation;
        EXPECT_EQ(names.front(), copyName(rotation + 1)) << "after rotation " << rotation;
        EXPECT_FALSE(folder.exists(copyName(rotation)));
    }
    EXPECT_THAT(copies(), ElementsAre(copyName(4), copyName(5), copyName(6), copyName(7), copyName(8),
                                      FileWriterTest::kFirstCopy, "app-log.2026-01-01-00-00-00-001.txt",
                                      "app-log.2026-01-01-00-00-00-002.txt"));
}

TEST_F(FileWriterTest, NamesOfAnotherShapeAreNeitherCountedNorRemoved) {
    const std::string name = "app+log(1).txt";
    const std::vector<std::string> foreign = {
        "app+log(1).2025-01-01-10-00-00.txt",       // no milliseconds
        "app+log(1).2025_01_01-10-00-00-000.txt",   // another separator
        "app+log(1).2025-01-01-10-00-00-000.log",   // another extension
        "appplog1.2025-01-01-10-00-00-000.txt",     // what the name would match as an unescaped pattern
        ".app+log(1).2025-01-01-10-00-00-000.txt",  // hidden
    };
    for (const auto& file : foreign) folder.write(file, "foreign");
    folder.write("app+log(1).2025-01-01-10-00-00-000.txt", "old copy");
    open(limit(1, 10), name);
    run(writer->writeString("0123456789"));
    EXPECT_THAT(copies(), ElementsAre("app+log(1).2026-01-01-00-00-00-000.txt"));
    for (const auto& file : foreign) EXPECT_TRUE(folder.exists(file)) << file;
}

TEST_F(FileWriterTest, AFileWithoutExtensionGetsCopiesWithoutOne) {
    folder.write("app-log.2025-01-01-10-00-00-000", "old");
    open(limit(1, 10), "app-log");
    run(writer->writeString("0123456789"));
    EXPECT_THAT(copies(), ElementsAre("app-log.2026-01-01-00-00-00-000"));
}

TEST_F(FileWriterTest, FoldersAndLinksNamedLikeCopiesAreNeitherCountedNorRemoved) {
    std::filesystem::create_directory(folder.pathOf("app-log.2025-01-01-00-00-00-000.txt"));
    std::filesystem::create_symlink(folder.pathOf("gone.txt"),
                                    folder.pathOf("app-log.2025-01-01-00-00-00-001.txt"));
    folder.write("target.txt", "not ours");
    std::filesystem::create_symlink(folder.pathOf("target.txt"),
                                    folder.pathOf("app-log.2025-01-01-00-00-00-002.txt"));
    open(limit(1, 10));
    for (int rotation = 0; rotation < 3; ++rotation) {
        run(writer->writeString("0123456789"));
        env.advance(1ms);
    }
    EXPECT_THAT(copies(), ElementsAre("app-log.2026-01-01-00-00-00-002.txt"));  // at most one, as configured
    EXPECT_TRUE(std::filesystem::is_directory(folder.pathOf("app-log.2025-01-01-00-00-00-000.txt")));
    EXPECT_TRUE(std::filesystem::is_symlink(folder.pathOf("app-log.2025-01-01-00-00-00-001.txt")));
    EXPECT_EQ(folder.read("app-log.2025-01-01-00-00-00-002.txt"), "not ours");
}

TEST_F(FileWriterTest, AHiddenFileCountsAndRemovesItsOwnHiddenCopies) {
    open(limit(2, 10), ".app-log.txt");
    for (int rotation = 0; rotation < 4; ++rotation) {
        run(writer->writeString("0123456789"));
        env.advance(1ms);
    }
    EXPECT_THAT(copies(),
                ElementsAre(".app-log.2026-01-01-00-00-00-002.txt", ".app-log.2026-01-01-00-00-00-003.txt"));
    EXPECT_FALSE(folder.exists(".app-log.2026-01-01-00-00-00-000.txt"));
}

class RotatedFileNamesTest : public ::testing::Test {
  protected:
    RotatedFileNamesTest() {
        // Made in the opposite order of their stamps.
        for (const char* stamp :
             {"2025-03-01-00-00-00-000", "2025-01-01-00-00-00-001", "2025-01-01-00-00-00-000"}) {
            folder.write(std::string("log.") + stamp + ".txt", "");
        }
    }

    std::vector<std::string> listed(RotatedFileNames::CreationDateReader reader) {
        RotatedFileNames names(platform::Url::fileUrl(folder.pathOf("log.txt")), folder.pathOf("log.txt"),
                               reader);
        std::vector<std::string> result;
        for (const auto& url : names.list(utc(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}))) {
            result.push_back(url.lastPathComponent());
        }
        return result;
    }

    TemporaryFolder folder;
};

TEST_F(RotatedFileNamesTest, WithoutCreationDatesTheTimeInTheNameTellsTheAge) {
    EXPECT_THAT(listed([](const platform::Url&) { return std::nullopt; }),
                ElementsAre("log.2025-01-01-00-00-00-000.txt", "log.2025-01-01-00-00-00-001.txt",
                            "log.2025-03-01-00-00-00-000.txt"));
}

TEST_F(RotatedFileNamesTest, CreationDatesComeFirstAndTheirFailureEndsTheListing) {
    // Dates that run against the stamps: the later a stamp, the earlier the date.
    const auto byDate = [](const platform::Url& url) -> std::optional<rt::WallTime> {
        const std::map<std::string, int> hour = {{"log.2025-03-01-00-00-00-000.txt", 1},
                                                 {"log.2025-01-01-00-00-00-000.txt", 2},
                                                 {"log.2025-01-01-00-00-00-001.txt", 3}};
        return utc(std::chrono::sys_days{std::chrono::year{2024} / 1 / 1},
                   std::chrono::hours(hour.at(url.lastPathComponent())));
    };
    EXPECT_THAT(listed(byDate),
                ElementsAre("log.2025-03-01-00-00-00-000.txt", "log.2025-01-01-00-00-00-000.txt",
                            "log.2025-01-01-00-00-00-001.txt"));
    // A copy removed while the folder is read is left out; the others are listed.
    const auto removing = [](const platform::Url& url) -> std::optional<rt::WallTime> {
        if (url.lastPathComponent() != "log.2025-01-01-00-00-00-001.txt") return std::nullopt;
        std::filesystem::remove(url.path());
        return platform::fileCreationDate(url);  // fails as for any file that is gone
    };
    EXPECT_THAT(listed(removing),
                ElementsAre("log.2025-01-01-00-00-00-000.txt", "log.2025-03-01-00-00-00-000.txt"));
    const auto failing = [](const platform::Url&) -> std::optional<rt::WallTime> {
        throw platform::PlatformError(platform::kNSCocoaErrorDomain, platform::kFileReadUnknownError);
    };
    EXPECT_THROW(listed(failing), platform::PlatformError);
}

TEST(LogTimestampTest, FormatsUtcWithMillisecondsAfterAColonAndReadsRotationStampsBack) {
    LogTimestampFormatter formatter;
    const auto day = std::chrono::sys_days{std::chrono::year{2026} / 3 / 9};
    EXPECT_EQ(formatter.string(utc(day, 13h + 5min + 7s + 89ms)), "2026-03-09 13:05:07:089");
    EXPECT_EQ(formatter.string(utc(day, 13h + 5min + 7s + 999ms)), "2026-03-09 13:05:07:999");
    EXPECT_EQ(formatter.string(utc(day, 13h + 5min + 8s)), "2026-03-09 13:05:08:000");
    EXPECT_EQ(formatter.string(rt::WallTime(-1ms)), "1969-12-31 23:59:59:999");

    EXPECT_EQ(rotationStamp("2026-03-09 13:05:07:089"), "2026-03-09-13-05-07-089");
    EXPECT_EQ(timeOfRotationStamp("2026-03-09-13-05-07-089"), utc(day, 13h + 5min + 7s + 89ms));
    for (const char* invalid :
         {"2026-13-09-13-05-07-089", "2026-02-30-13-05-07-089", "2026-03-09-24-05-07-089",
          "2026-03-09-13-05-07-08", "2026-03-09 13-05-07-089"}) {
        EXPECT_EQ(timeOfRotationStamp(invalid), std::nullopt) << invalid;
    }
}

TEST(FileStatisticsTest, RefusesUrlsThatNameNoFile) {
    for (const char* text : {"https://example.com/log.txt", "file:///tmp/%FF.txt", "file:///tmp/a%00b.txt"}) {
        EXPECT_THROW(FileStatistics(*platform::Url::parse(text)), FileStatistics::Error) << text;
        try {
            FileStatistics statistics(*platform::Url::parse(text));
        } catch (const FileStatistics::Error& error) {
            EXPECT_EQ(error, FileStatistics::Error::notAFileURL()) << text;
        }
    }
}

TEST(FileStatisticsTest, ReadsSizesAndReportsTheErrnoOfAFailedStatusCall) {
    TemporaryFolder folder;
    folder.write("a b.txt", std::string(1536, 'x'));
    const FileStatistics statistics(platform::Url::fileUrl(folder.pathOf("a b.txt")));
    EXPECT_EQ(statistics.path(), folder.pathOf("a b.txt"));
    const struct stat info = statistics.info();
    EXPECT_EQ(sizeInBytes(info), 1536);
    EXPECT_EQ(sizeInKibibyte(info), 1.5);
    EXPECT_EQ(sizeInMebibyte(info), 1.5 / 1024);

    struct stat empty {};
    EXPECT_EQ(sizeInMebibyte(empty), 0.0);
    empty.st_size = -1;
    EXPECT_EQ(sizeInKibibyte(empty), 0.0);

    std::filesystem::remove(folder.pathOf("a b.txt"));
    try {
        (void)statistics.info();
        ADD_FAILURE() << "no error";
    } catch (const FileStatistics::Error& error) {
        EXPECT_EQ(error, FileStatistics::Error::failedWithErrNo(ENOENT));
    }
}

}  // namespace
