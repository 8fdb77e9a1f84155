/*
 * Checks how the hot-key list and a few settings are kept in the defaults of an app group and how
 * changes are announced to other processes. Saving writes the list as JSON bytes into the group
 * and posts a notification; reading looks in the group first, then at an older list in the
 * standard defaults, and otherwise gives the built-in list. Notifications arrive on the main
 * executor, so tests run it until the expected number is there. For the tests across processes
 * this program starts itself as a child that answers commands line by line.
 */
#include <gtest/gtest.h>

#include <iostream>

#include "Common/HotKey/HotKeyStore.h"
#include "Platform/foundation/notifications/DarwinNotifyCenter.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/tests/PlatformTestSupport.h"

using platform::PlistValue;
using platform::UserDefaults;

namespace {

// The list is stored as raw bytes, not as a string value. A stored string is among the unreadable
// cases below.
PlistValue bytes(const std::string& text) {
    return PlistValue::Bytes(text.begin(), text.end());
}

// One entry with a key and one without, so both forms are stored and read. Identifiers are new on
// each call, so a list read back can only match the one that was saved.
HotKeyRegistrationList customList() {
    return {{platform::UUID::random(), HotKey::commandOptionShiftR(), HotKeyAction::toggleFilter},
            {platform::UUID::random(), std::nullopt, HotKeyAction::recordScreen}};
}

// Roles of this program started as a child (the parent's platform root is inherited):
//   writer   on each line "set": stores a new list and answers with its JSON; "burst:<n>": posts n
//   notifications,
//            suspend and resume in turn, then answers "posted"
//   reader   on each line: answers with the JSON of getRegistrations()
int runChildRole(const std::string& role) {
    // Ends when the parent closes the pipe. Each answer is finished with std::endl, whose flush
    // matters: the parent waits for the line and would hang on a buffered one.
    for (std::string line; std::getline(std::cin, line);) {
        if (role == "reader") {
            std::cout << HotKeyRegistrations::encode(HotKeyStore::getRegistrations()).value_or("")
                      << std::endl;
        } else if (line == "set") {
            const auto list = customList();
            HotKeyStore::setRegistrations(list);
            std::cout << HotKeyRegistrations::encode(list).value_or("") << std::endl;
        } else if (line.starts_with("burst:")) {
            // Skips the six characters of "burst:", so "burst:1000" gives 1000.
            const int count = std::stoi(line.substr(6));
            for (int i = 0; i < count; ++i) {
                // Suspend goes out at even positions and resume at odd ones. The parent checks the
                // same pattern, which makes a lost or reordered notification visible.
                if (i % 2 == 0) {
                    HotKeyStore::suspendListening();
                } else {
                    HotKeyStore::resumeListening();
                }
            }
            std::cout << "posted" << std::endl;
        }
    }
    return 0;
}

[[maybe_unused]] const int childRoleRun = [] {
    // A child leaves here before main and so runs none of the tests, which would otherwise start
    // children of their own.
    if (auto role = testsupport::childRole()) std::_Exit(runChildRole(*role));
    return 0;
}();

class HotKeyStoreTest : public testing::Test {
  protected:
    UserDefaults group() { return *UserDefaults::suite(HotKeyStore::appGroupIdentifier); }
    UserDefaults standard() { return UserDefaults::standard(); }
    std::string key() const { return std::string(HotKeyStore::userDefaultsKey); }

    // Observes the store's notifications on the main executor, in arrival order.
    void observeAll() {
        for (const auto name :
             {HotKeyStore::changedNotificationName, HotKeyStore::suspendListeningNotificationName,
              HotKeyStore::resumeListeningNotificationName,
              HotKeyStore::menuBarIconVisibilityChangedNotificationName}) {
            // The callback runs on the main executor, so it does not race with the test that reads
            // the list of names.
            tokens.push_back(platform::DarwinNotifyCenter::shared().addObserver(
                std::string(name), env.main(),
                [this](const std::string& received) { notifications.push_back(received); }));
        }
    }

    // Declared first, so it is set up before the executor and the observers and is destroyed after
    // them.
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    std::vector<platform::Cancellable> tokens;
    std::vector<std::string> notifications;
};

}  // namespace

TEST_F(HotKeyStoreTest, WithNothingStoredTheDefaultsAreReturnedAndNothingIsWritten) {
    EXPECT_EQ(HotKeyStore::getRegistrations(), HotKeyRegistrations::defaultList());
    // Reading returns the defaults without saving them, so the group still counts as empty for a
    // later move of an older list.
    EXPECT_FALSE(group().object(key()));
    EXPECT_TRUE(HotKeyStore::showsMenuBarIcon());
}

TEST_F(HotKeyStoreTest, TheOlderListMovesIntoTheGroupOnlyWhileTheGroupHoldsNothing) {
    const auto list = customList();
    const auto encoded = *HotKeyRegistrations::encode(list);
    standard().set(key(), bytes(encoded));
    EXPECT_EQ(HotKeyStore::getRegistrations(), list);
    // The bytes are moved as they are, and the old copy is removed so that the move happens once.
    EXPECT_EQ(group().object(key()), bytes(encoded));
    EXPECT_FALSE(standard().object(key()));

    // Both readable: the group's list wins and the standard defaults stay as they are.
    standard().set(key(), bytes(*HotKeyRegistrations::encode(HotKeyRegistrations::defaultList())));
    EXPECT_EQ(HotKeyStore::getRegistrations(), list);
    EXPECT_TRUE(standard().object(key()));
}

// Covers an action name that is not known, bytes that are not JSON, and two values that are not
// bytes. In each case the built-in list is returned, and not the older list, although that one is
// readable: the group does hold something, so nothing is moved over it.
TEST_F(HotKeyStoreTest, DataThisVersionCannotReadIsLeftUntouched) {
    const auto newer =
        R"([{"id":"6F9619FF-8B86-4011-B42D-00C04FC964FF","actionIdentifier":"toggleTeleprompter"}])";
    const auto older = bytes(*HotKeyRegistrations::encode(customList()));
    const PlistValue unreadable[] = {bytes(newer), bytes("not json"), PlistValue("a text"), PlistValue(42)};
    for (const auto& stored : unreadable) {
        group().set(key(), stored);
        standard().set(key(), older);
        EXPECT_EQ(HotKeyStore::getRegistrations(), HotKeyRegistrations::defaultList())
            << stored.debugDescription();
        EXPECT_EQ(group().object(key()), stored) << "a read never overwrites stored data";
        EXPECT_EQ(standard().object(key()), older);
    }
}

TEST_F(HotKeyStoreTest, SavingPostsTheChangeEveryTime) {
    observeAll();
    const auto list = HotKeyStore::getRegistrations();
    // The same list is saved twice and two notifications are expected. Saving does not compare
    // with what is stored.
    HotKeyStore::setRegistrations(list);
    HotKeyStore::setRegistrations(list);
    EXPECT_EQ(HotKeyStore::getRegistrations(), list);
    HotKeyStore::setShowsMenuBarIcon(false);
    HotKeyStore::suspendListening();
    HotKeyStore::resumeListening();
    const std::vector<std::string> expected{
        "app.quolt.voveve.hotkeysDidChange", "app.quolt.voveve.hotkeysDidChange",
        "app.quolt.voveve.menuBarIconVisibilityDidChange", "app.quolt.voveve.hotkeysSuspendListening",
        "app.quolt.voveve.hotkeysResumeListening"};
    EXPECT_TRUE(env.runUntil([&] { return notifications.size() >= expected.size(); }));
    EXPECT_EQ(notifications, expected);
    EXPECT_FALSE(HotKeyStore::showsMenuBarIcon());
    // The stored value is the JSON array itself, with nothing wrapped around it.
    EXPECT_EQ(group().object(key())->asBytes()->front(), '[');
}

// Zero counts as false, whole or fractional, and other numbers as true. Text is not interpreted,
// so even "NO" and "false" leave the icon shown.
TEST_F(HotKeyStoreTest, TheMenuBarIconSettingIsFalseOnlyForAStoredFalse) {
    const std::string iconKey(HotKeyStore::showsMenuBarIconKey);
    const std::pair<PlistValue, bool> cases[] = {
        {false, false}, {0, false}, {0.0, false}, {true, true},
        {1, true},      {2, true},  {"NO", true}, {"false", true},
    };
    for (const auto& [stored, shown] : cases) {
        group().set(iconKey, stored);
        EXPECT_EQ(HotKeyStore::showsMenuBarIcon(), shown) << stored.debugDescription();
    }
}

TEST_F(HotKeyStoreTest, AutoLaunchSettingsMoveOnceAndNeverReplaceTheGroups) {
    // Set in the standard defaults alone, so it moves. The value false must be treated as present,
    // not as a missing setting.
    standard().set("autoLaunchVistrel", false);
    standard().set("autoLaunchMode", "camera");
    // Set in both places, so the group's value stays and the older one is not removed either.
    group().set("autoLaunchMode", "creator");
    HotKeyStore::migrateAutoLaunchSettingsIfNeeded();
    EXPECT_EQ(group().object("autoLaunchVistrel"), PlistValue(false));
    EXPECT_FALSE(standard().object("autoLaunchVistrel"));
    EXPECT_EQ(group().object("autoLaunchMode"), PlistValue("creator"));
    EXPECT_EQ(standard().object("autoLaunchMode"), PlistValue("camera"));
    // A second run finds no older value for the first key and must leave the moved one alone.
    HotKeyStore::migrateAutoLaunchSettingsIfNeeded();
    EXPECT_EQ(group().object("autoLaunchVistrel"), PlistValue(false));
}

TEST_F(HotKeyStoreTest, AnotherProcessReadsTheListAndReceivesTheNotifications) {
    observeAll();
    testsupport::ChildProcess writer("writer");
    testsupport::ChildProcess reader("reader");

    writer.sendLine("set");
    // The writer answers after it has saved, so from here on the list can be read in this process
    // and in the reader.
    const auto written = writer.readLine();
    ASSERT_TRUE(written);
    EXPECT_TRUE(env.runUntil([&] { return notifications.size() == 1; }));
    EXPECT_EQ(notifications, std::vector<std::string>{"app.quolt.voveve.hotkeysDidChange"});
    EXPECT_EQ(*HotKeyRegistrations::encode(HotKeyStore::getRegistrations()), *written);
    // The reader answers whatever line it gets; "get" has no special meaning to it.
    reader.sendLine("get");
    EXPECT_EQ(reader.readLine(), written);

    notifications.clear();
    writer.sendLine("burst:1000");
    EXPECT_EQ(writer.readLine(), "posted");
    EXPECT_TRUE(env.runUntil([&] { return notifications.size() >= 1000; }));
    // Exactly as many as were posted: none dropped and no equal ones merged. The check is fatal
    // because the loop below would otherwise report a mismatch that only follows from a wrong
    // count.
    ASSERT_EQ(notifications.size(), 1000u);
    for (std::size_t i = 0; i < notifications.size(); ++i) {
        ASSERT_EQ(notifications[i], i % 2 == 0 ? "app.quolt.voveve.hotkeysSuspendListening"
                                               : "app.quolt.voveve.hotkeysResumeListening")
            << "at " << i;
    }
}
