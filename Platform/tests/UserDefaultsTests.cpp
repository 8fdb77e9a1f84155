#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Platform/foundation/defaults/DefaultsFile.h"
#include "Platform/foundation/defaults/UserDefaults.h"
#include "Platform/tests/PlatformTestSupport.h"

using namespace platform;
using testing::HasSubstr;

namespace {

constexpr char kGroup[] = "T9QWX20R7B.app.quolt.voveve";

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::stringstream stream(text);
    for (std::string piece; std::getline(stream, piece, separator);) pieces.push_back(piece);
    return pieces;
}

// Roles of this program started as a child by the tests below.
//   reader:<suite>                     answers each key line with the stored value's JSON, or "absent"
//   writer:<suite>:<prefix>:<count>    after a "go" line writes <prefix>-0 ... and answers "done"
//   stalled:<file>                     as a writer does: takes the lock, writes a scratch file beside <file>,
//                                      answers its name and waits to be killed
//   holding:<file>                     the same without taking the lock (a writer that found another one)
int runChildRole(const std::string& role) {
    const auto pieces = split(role, ':');
    if (pieces[0] == "stalled" || pieces[0] == "holding") {
        const int lock = ::open((pieces.at(1) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || (pieces[0] == "stalled" && ::flock(lock, LOCK_EX) != 0)) return 6;
        std::string scratch = DefaultsFile(pieces[1]).scratchFileTemplate();
        const int fd = ::mkostemp(scratch.data(), O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return 6;
        const std::string text(1 << 16, 'x');
        if (::write(fd, text.data(), text.size()) < 0) return 7;
        std::cout << scratch << std::endl;
        std::getline(std::cin, scratch);
        return 0;
    }
    const auto defaults = UserDefaults::suite(pieces.at(1));
    if (!defaults) return 2;
    std::string line;
    if (pieces[0] == "reader") {
        while (std::getline(std::cin, line)) {
            const auto value = defaults->object(line);
            std::cout << (value ? value->toJson().dump() : "absent") << std::endl;
        }
        return 0;
    }
    if (pieces[0] == "writer") {
        if (!std::getline(std::cin, line) || line != "go") return 3;
        const int count = std::stoi(pieces.at(3));
        for (int i = 0; i < count; ++i) {
            if (!defaults->set(pieces[2] + "-" + std::to_string(i), i)) return 4;
        }
        std::cout << "done" << std::endl;
        return 0;
    }
    return 5;
}

[[maybe_unused]] const int childRoleRun = [] {
    if (auto role = testsupport::childRole()) std::_Exit(runChildRole(*role));
    return 0;
}();

class UserDefaultsTest : public testing::Test {
  protected:
    UserDefaults group() { return *UserDefaults::suite(kGroup); }
    std::filesystem::path folder() const { return sandbox.root() / "config" / "vurirev" / "Preferences"; }
    std::filesystem::path groupFile() const { return folder() / (std::string(kGroup) + ".json"); }

    testsupport::PlatformSandbox sandbox;
};

TEST_F(UserDefaultsTest, AnotherProcessReadsEveryWriteAtOnce) {
    testsupport::ChildProcess reader(std::string("reader:") + kGroup);
    reader.sendLine("showMenuBarIcon");
    EXPECT_EQ(reader.readLine(), "absent");

    const std::vector<std::pair<std::string, PlistValue>> writes{
        {"showMenuBarIcon", false},
        {"autoLaunchMode", "camera"},
        {"HotKeyRegistrations", PlistValue::Bytes{'[', ']'}},
        {"AppleLanguages", PlistValue::Array{"de"}},
        {"autoLaunchMode", "lastUsed"},
        {"showMenuBarIcon", true},
    };
    for (const auto& [key, value] : writes) {
        ASSERT_TRUE(group().set(key, value));
        reader.sendLine(key);
        EXPECT_EQ(reader.readLine(), value.toJson().dump()) << key;
    }
    for (int i = 0; i < 50; ++i) {
        group().set("counter", i);
        reader.sendLine("counter");
        ASSERT_EQ(reader.readLine(), std::to_string(i));
    }
    group().removeObject("autoLaunchMode");
    reader.sendLine("autoLaunchMode");
    EXPECT_EQ(reader.readLine(), "absent");
    EXPECT_EQ(reader.wait(), 0);
}

TEST_F(UserDefaultsTest, ConcurrentWritersInTwoProcessesLoseNoKey) {
    constexpr int kCount = 300;
    testsupport::ChildProcess first(std::string("writer:") + kGroup + ":first:" + std::to_string(kCount));
    testsupport::ChildProcess second(std::string("writer:") + kGroup + ":second:" + std::to_string(kCount));
    first.sendLine("go");
    second.sendLine("go");
    for (int i = 0; i < kCount; ++i) group().set("parent-" + std::to_string(i), i);  // a third writer
    EXPECT_EQ(first.readLine(), "done");
    EXPECT_EQ(second.readLine(), "done");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);

    const auto stored = group().dictionaryRepresentation();
    EXPECT_EQ(stored.size(), 3u * kCount);
    for (const char* prefix : {"first", "second", "parent"}) {
        for (int i = 0; i < kCount; ++i) {
            const auto found = stored.find(std::string(prefix) + "-" + std::to_string(i));
            ASSERT_NE(found, stored.end()) << prefix << " " << i;
            EXPECT_EQ(found->second, PlistValue(i));
        }
    }
}

// Every name in the defaults folder but the domain's file and its lock.
std::vector<std::string> strayFiles(const std::filesystem::path& folder, const std::filesystem::path& file) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (name != file.filename().string() && name != file.filename().string() + ".lock")
            names.push_back(name);
    }
    return names;
}

TEST_F(UserDefaultsTest, AWriterKilledDuringAWriteLeavesNoScratchFileForLong) {
    ASSERT_TRUE(group().set("kept", 1));
    // Files beside the domain's that are no writer's scratch files stay: a person's, of the shape of
    // scratch files of old (the name, a dot, six letters or digits) included.
    const std::string name = groupFile().filename().string();
    const std::vector<std::filesystem::path> others{
        groupFile().string() + ".abc",          groupFile().string() + ".backup",
        groupFile().string() + ".Ab12Cd",       folder() / ("." + name + ".~scratch-abc"),
        folder() / (name + ".~scratch-Ab12Cd"), groupFile().string() + ".unreadable-20260101T000000Z",
        folder() / "other.json.Ab12Cd.json"};
    for (const auto& other : others) std::ofstream(other) << "{}";

    auto writer = std::make_unique<testsupport::ChildProcess>("stalled:" + groupFile().string());
    const auto scratch = writer->readLine();
    ASSERT_TRUE(scratch && std::filesystem::exists(*scratch));
    // While the writer lives, its scratch file stays: a second writer waits for it.
    auto second = std::async(std::launch::async, [&] { return group().set("later", 2); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_TRUE(std::filesystem::exists(*scratch));

    writer.reset();  // killed in the middle of its write
    EXPECT_TRUE(second.get());
    EXPECT_FALSE(std::filesystem::exists(*scratch));
    // Writers in several processes at once leave no scratch file, and remove none of the others.
    testsupport::ChildProcess first(std::string("writer:") + kGroup + ":first:20");
    testsupport::ChildProcess third(std::string("writer:") + kGroup + ":third:20");
    first.sendLine("go");
    third.sendLine("go");
    for (int i = 0; i < 20; ++i) group().set("parent-" + std::to_string(i), i);
    EXPECT_EQ(first.readLine(), "done");
    EXPECT_EQ(third.readLine(), "done");
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(third.wait(), 0);
    for (const auto& other : others) EXPECT_TRUE(std::filesystem::exists(other)) << other;
    EXPECT_EQ(strayFiles(folder(), groupFile()).size(), others.size());
    EXPECT_EQ(group().integer("kept"), 1);
    EXPECT_EQ(group().integer("later"), 2);
    EXPECT_EQ(group().integer("third-19"), 19);
}

TEST_F(UserDefaultsTest, AScratchFileItsWriterStillHoldsIsNeverRemoved) {
    ASSERT_TRUE(group().set("kept", 1));
    // A writer that holds its scratch file but not this lock (it found another lock file).
    auto writer = std::make_unique<testsupport::ChildProcess>("holding:" + groupFile().string());
    const auto scratch = writer->readLine();
    ASSERT_TRUE(scratch && std::filesystem::exists(*scratch));
    ASSERT_TRUE(group().set("later", 2));
    EXPECT_TRUE(std::filesystem::exists(*scratch));
    writer.reset();
    ASSERT_TRUE(group().set("last", 3));
    EXPECT_FALSE(std::filesystem::exists(*scratch));
    EXPECT_EQ(group().integer("later"), 2);
}

TEST_F(UserDefaultsTest, GarbageFileIsKeptAsideReportedAndReadAsEmpty) {
    std::filesystem::create_directories(folder());
    for (int round = 0; round < 2; ++round) {
        std::ofstream(groupFile()) << "{not json" << round;
        EXPECT_FALSE(group().object("anything"));
        EXPECT_TRUE(group().set("after", round));
    }
    EXPECT_EQ(group().integer("after"), 1);

    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
        if (entry.path().filename().string().find(".unreadable-") != std::string::npos) {
            std::ifstream stream(entry.path());
            kept.emplace_back(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        }
    }
    EXPECT_THAT(kept, testing::UnorderedElementsAre("{not json0", "{not json1"));
    const auto diagnostics = sandbox.diagnostics();
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_THAT(diagnostics[0], HasSubstr("could not be parsed"));
    EXPECT_THAT(diagnostics[0], HasSubstr(groupFile().string()));

    std::ofstream(groupFile()) << "[1, 2]";  // valid JSON but no dictionary
    EXPECT_EQ(group().dictionaryRepresentation(), PlistValue::Dictionary{});
    EXPECT_EQ(sandbox.diagnostics().size(), 3u);
}

TEST_F(UserDefaultsTest, FileNestedTooDeepIsKeptAsideLikeAnyUnparsableFile) {
    std::filesystem::create_directories(folder());
    std::ofstream(groupFile()) << "{\"key\": " << std::string(200'000, '[') << std::string(200'000, ']')
                               << "}";
    EXPECT_EQ(group().dictionaryRepresentation(), PlistValue::Dictionary{});
    std::vector<std::uintmax_t> keptSizes;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
        if (entry.path().filename().string().find(".unreadable-") != std::string::npos) {
            keptSizes.push_back(entry.file_size());
        }
    }
    EXPECT_EQ(keptSizes, std::vector<std::uintmax_t>{400'009});
    const auto diagnostics = sandbox.diagnostics();
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_THAT(diagnostics[0], HasSubstr("nest deeper than 512"));
    EXPECT_TRUE(group().set("after", 1));
    EXPECT_EQ(group().integer("after"), 1);
}

TEST_F(UserDefaultsTest, ValuesThatWouldNotReadBackAreRefusedAndLeaveNoFileBehind) {
    ASSERT_TRUE(group().set("kept", 1));
    const std::pair<std::string, PlistValue> refused[] = {
        {"nan", std::nan("")},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"nested",
         PlistValue::Dictionary{{"list", PlistValue::Array{1, -std::numeric_limits<double>::infinity()}}}},
        {"text", "caf\xC3"},
        {"keys", PlistValue::Dictionary{{"\xFF", 1}}},
        {"bad key \xFF", 1},
    };
    for (const auto& [key, value] : refused) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(group().set(key, value));
        EXPECT_FALSE(group().object(key));
    }
    EXPECT_EQ(group().dictionaryRepresentation(), (PlistValue::Dictionary{{"kept", 1}}));
    EXPECT_THAT(strayFiles(folder(), groupFile()), testing::IsEmpty());
    const auto diagnostics = sandbox.diagnostics();
    ASSERT_EQ(diagnostics.size(), std::size(refused));
    EXPECT_THAT(diagnostics[0], HasSubstr("writing \"nan\" of " + std::string(kGroup) + " refused"));
    EXPECT_THAT(diagnostics[0], HasSubstr("not finite"));
    EXPECT_THAT(diagnostics[3], HasSubstr("not UTF-8"));
    EXPECT_THAT(diagnostics[5], HasSubstr("a key that is not UTF-8"));
}

TEST_F(UserDefaultsTest, IntegerReadsOfNumbersOutsideTheRangeGiveZero) {
    std::filesystem::create_directories(folder());
    std::ofstream(groupFile()) << R"({"huge": 1e300, "tiny": -1e300, "twoTo63": 9223372036854775808,
        "belowMin": -9223372036854775809, "twoTo64": 18446744073709551616, "max": 9223372036854775807,
        "min": -9223372036854775808, "fraction": -2.75, "large": 9.2e18})";
    const std::pair<const char*, std::int64_t> expected[] = {
        {"huge", 0},        {"tiny", 0},      {"twoTo63", 0},
        {"belowMin", 0},    {"twoTo64", 0},   {"max", INT64_MAX},
        {"min", INT64_MIN}, {"fraction", -2}, {"large", 9'200'000'000'000'000'000},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(group().integer(key), value) << key;
}

TEST_F(UserDefaultsTest, FifoAtTheFileNameIsNeverWaitedOnNorReplaced) {
    std::filesystem::create_directories(folder());
    ASSERT_EQ(::mkfifo(groupFile().c_str(), 0600), 0);
    EXPECT_FALSE(group().object("key"));
    EXPECT_FALSE(group().set("key", 2));
    EXPECT_TRUE(std::filesystem::is_fifo(groupFile()));
    const auto diagnostics = sandbox.diagnostics();
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_THAT(diagnostics[0], HasSubstr("not a regular file"));
}

TEST_F(UserDefaultsTest, FilesArePrivate) {
    group().set("key", "value");
    EXPECT_EQ(std::filesystem::status(folder()).permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(groupFile()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto json = nlohmann::json::parse(std::ifstream(groupFile()));
    EXPECT_EQ(json, nlohmann::json({{"key", "value"}}));
}

TEST_F(UserDefaultsTest, TypedReadsConvertAsThePlatformDoes) {
    const auto defaults = group();
    defaults.set("int", 42);
    defaults.set("real", 1.5);
    defaults.set("yes", true);
    defaults.set("textYes", "YES");
    defaults.set("textNumber", "12abc");
    defaults.set("texts", PlistValue::Array{"a", "b"});
    defaults.set("mixed", PlistValue::Array{"a", 1});
    defaults.set("bytes", PlistValue::Bytes{1, 2});

    EXPECT_EQ(defaults.string("int"), "42");
    EXPECT_EQ(defaults.string("real"), "1.5");
    EXPECT_EQ(defaults.string("yes"), "1");
    EXPECT_FALSE(defaults.string("texts"));
    EXPECT_FALSE(defaults.string("missing"));
    EXPECT_TRUE(defaults.boolean("textYes"));
    EXPECT_TRUE(defaults.boolean("int"));
    EXPECT_TRUE(defaults.boolean("textNumber"));
    EXPECT_FALSE(defaults.boolean("missing"));
    EXPECT_EQ(defaults.integer("textNumber"), 12);
    EXPECT_EQ(defaults.integer("real"), 1);
    EXPECT_DOUBLE_EQ(defaults.doubleValue("int"), 42.0);
    EXPECT_EQ(defaults.stringArray("texts"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(defaults.stringArray("mixed"));
    EXPECT_EQ(defaults.data("bytes"), (PlistValue::Bytes{1, 2}));
    EXPECT_FALSE(defaults.data("int"));

    defaults.set("int", PlistValue());
    EXPECT_FALSE(defaults.object("int"));
}

TEST_F(UserDefaultsTest, SuitesAndStandardDefaultsAreSeparateDomains) {
    for (const char* bad : {"", ".hidden", "../escape", "a/b", "NSGlobalDomain", "tab\there"}) {
        EXPECT_FALSE(UserDefaults::suite(bad)) << bad;
    }
    UserDefaults::standard().set("where", "standard");
    group().set("where", "group");
    EXPECT_EQ(UserDefaults::standard().string("where"), "standard");
    EXPECT_EQ(group().string("where"), "group");
    EXPECT_EQ(UserDefaults::standard().domain(),
              "platform_UserDefaultsTests");  // no bundle: the program name
}

TEST_F(UserDefaultsTest, FileThatCannotBeReadIsNeverReplaced) {
    std::filesystem::create_directories(groupFile() / "inside");  // reading it fails (EISDIR)
    EXPECT_FALSE(group().object("key"));
    EXPECT_FALSE(group().set("key", 2));
    EXPECT_TRUE(std::filesystem::is_directory(groupFile() / "inside"));
    const auto diagnostics = sandbox.diagnostics();
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_THAT(diagnostics[0], HasSubstr("cannot read"));
    EXPECT_THAT(diagnostics[1], HasSubstr("writing \"key\""));
}

}  // namespace
