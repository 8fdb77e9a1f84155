#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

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
int runChildRole(const std::string& role) {
    const auto pieces = split(role, ':');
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
    EXPECT_EQ(UserDefaults::standard().domain(), "platform_UserDefaultsTests");  // no bundle: the program name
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
