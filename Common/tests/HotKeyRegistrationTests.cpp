/*
 * Checks hot-key registrations from the fixed set of actions up to their stored JSON. The order of
 * the actions decides the places in the default list, which the later tests compare, complete and
 * encode. That list is made once per process with random identifiers, so one test starts this
 * program again as a child to get a second set. The child prints its identifiers while static
 * objects are being initialised and exits there, before any test runs. Decoding is expected to
 * give a list or to throw a HotKeyCodingError that names the kind of failure.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Common/HotKey/HotKeyCodingError.h"
#include "Common/HotKey/HotKeyRegistration.h"
#include "Platform/foundation/defaults/UserDefaults.h"
#include "Platform/tests/PlatformTestSupport.h"

using platform::UUID;

namespace {

// The identifier is new on each call, so two calls with the same arguments give different
// registrations. A test that wants to find one again must keep the returned value.
HotKeyRegistration registration(HotKeyAction action, std::optional<HotKey> hotKey) {
    return {UUID::random(), std::move(hotKey), action};
}

// Roles of this program started as a child: "defaults" prints the identifiers of the default list.
[[maybe_unused]] const int childRoleRun = [] {
    // Runs as the initialiser of a constant, before main starts the tests. In an ordinary run
    // there is no such role and it just returns 0.
    if (testsupport::childRole() == std::optional<std::string>("defaults")) {
        for (const auto& r : HotKeyRegistrations::defaultList())
            std::printf("%s\n", r.id.uuidString().c_str());
        // _Exit does not flush stdio, so without this the parent could read nothing from the pipe.
        std::fflush(stdout);
        std::_Exit(0);
    }
    return 0;
}();

}  // namespace

TEST(HotKeyAction, ActionsInTagOrderWithTheirNames) {
    const auto& all = HotKeyAction::allCases();
    EXPECT_EQ(all.front().rawValue(), "toggleScreenRecorder");
    EXPECT_EQ(all.back().rawValue(), "searchVisuals");
    for (std::size_t i = 0; i < all.size(); ++i) {
        const HotKeyAction action = all[i];
        // The tag equals the position. Tests below rely on it when they index the default list
        // with an action.
        EXPECT_EQ(static_cast<std::size_t>(action.tag()), i);
        EXPECT_EQ(HotKeyAction::fromRawValue(action.rawValue()), action);
        EXPECT_TRUE(action.helpText());
        // The recorder actions come first, the camera actions (from toggleLook on) after them.
        EXPECT_EQ(action.cameraGlobalShortcutName().has_value(),
                  action.tag() >= HotKeyAction(HotKeyAction::toggleLook).tag())
            << action.rawValue();
    }
    // Raw values are matched with their case; "toggleLook" would be found.
    EXPECT_FALSE(HotKeyAction::fromRawValue("ToggleLook"));
    EXPECT_FALSE(HotKeyAction::fromRawValue(""));
    // The camera's name for a shortcut is separate from the raw value: "nameTag" here, not
    // "toggleNameTag".
    EXPECT_EQ(HotKeyAction(HotKeyAction::toggleNameTag).cameraGlobalShortcutName(), "nameTag");
    const auto camera = HotKeyAction::cameraGlobalShortcutActions();
    EXPECT_EQ(camera.front(), HotKeyAction::toggleLook);
    EXPECT_EQ(camera.back(), HotKeyAction::searchVisuals);
}

TEST(HotKeyAction, NamesComeFromTheCommonBundleInTheUsersLanguage) {
    // Set up before the defaults are first used, because the test goes on to write the language
    // setting into them.
    testsupport::PlatformSandbox sandbox;
    const HotKeyAction away = HotKeyAction::toggleAway;
    EXPECT_EQ(away.displayName(), "Toggle Away Mode");
    EXPECT_EQ(away.helpText(), "Toggles away mode on or off in Camera.");
    // The action was created before the language changed and still answers in German afterwards,
    // so the text is looked up on each call and not kept. The regional "de-DE" is served by the
    // German texts.
    platform::UserDefaults::standard().set("AppleLanguages", platform::PlistValue::Array{"de-DE"});
    EXPECT_EQ(away.displayName(), "Abwesenheitsmodus ein- oder ausschalten");
    const HotKeyRegistration r{UUID::random(), std::nullopt, HotKeyAction::recordArea};
    EXPECT_EQ(r.description(), "Einen Bildschirmbereich aufnehmen");
    platform::UserDefaults::standard().set("AppleLanguages", platform::PlistValue::Array{"ja"});
    // For Japanese the English help text is returned.
    EXPECT_EQ(r.help(), "Opens Recorder to start a recording of a screen area.");
}

TEST(HotKeyRegistrations, TheDefaultListIsMadeOncePerProcess) {
    const auto& list = HotKeyRegistrations::defaultList();
    ASSERT_EQ(list.size(), HotKeyAction::kCount);
    EXPECT_EQ(list[0].hotKey, HotKey::commandShiftTwo());
    EXPECT_EQ(list[HotKeyAction::toggleLook].hotKey->keyComboDescription, "⌃⌘L");
    EXPECT_EQ(list.back().actionIdentifier, HotKeyAction::searchVisuals);
    // The same address shows that the list is not built again on a second call; with random
    // identifiers a rebuilt list would also be unequal.
    EXPECT_EQ(&list, &HotKeyRegistrations::defaultList());
    EXPECT_EQ(list, HotKeyRegistrations::defaultList());

    // Starts this program in the "defaults" role above. Its first line is the identifier of entry
    // 0, so it is compared with list[0].
    testsupport::ChildProcess child("defaults");
    const auto first = child.readLine();
    ASSERT_TRUE(first);
    EXPECT_TRUE(UUID::fromString(*first));
    EXPECT_NE(*first, list[0].id.uuidString()) << "a new process makes new identifiers";
}

// Functional equality goes place by place over action and key combination. The copy below has new
// identifiers and new descriptions but the same actions and keys in the same order, so it still
// counts as equal.
TEST(HotKeyRegistrations, FunctionalEqualityIgnoresIdentifiersAndTexts) {
    const auto& defaults = HotKeyRegistrations::defaultList();
    HotKeyRegistrationList renamed;
    for (const auto& r : defaults) {
        auto copy = r.hotKey;
        if (copy) copy->userFriendlyDescription = "renamed";
        renamed.push_back({UUID::random(), copy, r.actionIdentifier});
    }
    EXPECT_TRUE(HotKeyRegistrations::isFunctionallyEqual(defaults, renamed));
    EXPECT_TRUE(HotKeyRegistrations::isFunctionallyEqual({}, {}));

    auto swapped = renamed;
    // The same entries in another order are not equal.
    std::swap(swapped[0], swapped[1]);
    EXPECT_FALSE(HotKeyRegistrations::isFunctionallyEqual(defaults, swapped));
    auto cleared = renamed;
    // A removed key is a difference even though the action is still there.
    cleared[3].hotKey.reset();
    EXPECT_FALSE(HotKeyRegistrations::isFunctionallyEqual(defaults, cleared));
    auto shorter = renamed;
    shorter.pop_back();
    EXPECT_FALSE(HotKeyRegistrations::isFunctionallyEqual(defaults, shorter));
}

// Entries already in the list are kept as they are and come first; defaults for absent actions
// follow. A default whose combination is already in use is added without its key, so that two
// actions never end up on one combination.
TEST(HotKeyRegistrations, CompletingAListAddsOnlyMissingActions) {
    const auto& defaults = HotKeyRegistrations::defaultList();
    EXPECT_EQ(HotKeyRegistrations::updateOnMissingActionIdentifier({}, defaults), defaults);

    // Control-Command-A is the default of toggleAway, while toggleLook normally has
    // Control-Command-L. This provokes exactly one conflict.
    const auto look = registration(HotKeyAction::toggleLook, HotKey::controlCommandA());
    const auto completed = HotKeyRegistrations::updateOnMissingActionIdentifier({look}, defaults);
    ASSERT_EQ(completed.size(), HotKeyAction::kCount);
    EXPECT_EQ(completed[0], look);
    int withoutKey = 0;
    for (std::size_t i = 1; i < completed.size(); ++i) {
        EXPECT_NE(completed[i].actionIdentifier, HotKeyAction::toggleLook);
        if (completed[i].actionIdentifier == HotKeyAction::toggleAway) {
            EXPECT_FALSE(completed[i].hotKey) << "its combination is taken by toggleLook";
            // The added entry keeps the identifier of the default it came from; it loses nothing
            // but the key.
            EXPECT_EQ(completed[i].id, defaults[HotKeyAction::toggleAway].id);
            ++withoutKey;
        } else {
            EXPECT_TRUE(completed[i].hotKey);
        }
    }
    EXPECT_EQ(withoutKey, 1);

    // Every action is present but none has a key. A cleared key does not count as missing, so the
    // defaults must not bring it back.
    HotKeyRegistrationList full;
    for (const HotKeyAction action : HotKeyAction::allCases())
        full.push_back(registration(action, std::nullopt));
    EXPECT_EQ(HotKeyRegistrations::updateOnMissingActionIdentifier(full, defaults), full);
    // With no defaults there is nothing to add.
    EXPECT_EQ(HotKeyRegistrations::updateOnMissingActionIdentifier(full, {}), full);
}

TEST(HotKeyRegistrationJson, RoundTripsAndLeavesAnAbsentHotKeyOut) {
    const auto& defaults = HotKeyRegistrations::defaultList();
    const auto encoded = HotKeyRegistrations::encode(defaults);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(HotKeyRegistrations::decode(*encoded), defaults);

    const auto bare = registration(HotKeyAction::recordWindow, std::nullopt);
    const auto json = bare.toJson();
    // An absent key is left out on writing, but a null is accepted on reading and means the same.
    EXPECT_FALSE(json.contains("hotKey"));
    EXPECT_EQ(json["id"], bare.id.uuidString());
    EXPECT_EQ(json["actionIdentifier"], "recordWindow");
    auto withNull = json;
    withNull["hotKey"] = nullptr;
    withNull["id"] = "00000000-0000-4000-8000-00000000abcd";  // lower case is read too
    const auto read = HotKeyRegistration::fromJson(withNull);
    EXPECT_FALSE(read.hotKey);
    EXPECT_EQ(read.id.uuidString(), "00000000-0000-4000-8000-00000000ABCD");
}

// Each input must be refused as a whole, with the expected kind of error. A good entry before a
// bad one does not save the list, so the caller never gets a part of it.
TEST(HotKeyRegistrationJson, HostileStoredListsAreRefusedWithAnError) {
    using Case = HotKeyCodingError::Case;
    const std::string valid =
        R"({"id":"6F9619FF-8B86-4011-B42D-00C04FC964FF","actionIdentifier":"toggleLook"})";
    const std::string hotKey =
        R"("hotKey":{"modifiers":768,"keyCode":19,"userFriendlyDescription":"a","keyComboDescription":"b"})";
    // Wraps one entry with the given extra member into a complete array, so that in those rows the
    // hot key is the only thing wrong.
    const auto withKey = [&](const std::string& key) {
        return R"([{"id":"6F9619FF-8B86-4011-B42D-00C04FC964FF","actionIdentifier":"toggleLook",)" + key +
               "}]";
    };
    // Twenty nested arrays are well-formed JSON, so this is refused for its depth. A shallow wrong
    // element such as [1] gives typeMismatch instead.
    std::string deep(20, '[');
    deep += std::string(20, ']');
    std::string many = "[";
    // Counting up to and including kMaxCount makes one entry more than the limit.
    for (std::size_t i = 0; i <= HotKeyRegistrations::kMaxCount; ++i) many += (i ? "," : "") + valid;
    many += "]";
    const std::pair<std::string, Case> cases[] = {
        {"", Case::dataCorrupted},
        {"[", Case::dataCorrupted},
        {"{}", Case::typeMismatch},
        {"\"text\"", Case::typeMismatch},
        {"[1]", Case::typeMismatch},
        {"[" + valid + ",{\"id\":\"x\",\"actionIdentifier\":\"toggleLook\"}]", Case::dataCorrupted},
        {"[" + valid + "," + valid +
             R"(,{"id":"6F9619FF-8B86-4011-B42D-00C04FC964FF","actionIdentifier":"newAction"}])",
         Case::dataCorrupted},
        {R"([{"id":"6F9619FF-8B86-4011-B42D-00C04FC964FF"}])", Case::keyNotFound},
        {R"([{"id":7,"actionIdentifier":"toggleLook"}])", Case::typeMismatch},
        {withKey(
             R"("hotKey":{"modifiers":768,"keyCode":true,"userFriendlyDescription":"a","keyComboDescription":"b"})"),
         Case::typeMismatch},
        {withKey(
             R"("hotKey":{"modifiers":768,"keyCode":1.5,"userFriendlyDescription":"a","keyComboDescription":"b"})"),
         Case::valueOutOfRange},
        {withKey(
             R"("hotKey":{"modifiers":768,"keyCode":1e300,"userFriendlyDescription":"a","keyComboDescription":"b"})"),
         Case::valueOutOfRange},
        {withKey(
             R"("hotKey":{"modifiers":-256,"keyCode":1,"userFriendlyDescription":"a","keyComboDescription":"b"})"),
         Case::valueOutOfRange},
        {withKey(R"("hotKey":{"modifiers":768,"keyCode":19,"userFriendlyDescription":"a"})"),
         Case::keyNotFound},
        {withKey(R"("hotKey":"⌘⇧2")"), Case::typeMismatch},
        {deep, Case::limitExceeded},
        {many, Case::limitExceeded},
        {"[" + std::string(HotKeyRegistrations::kMaxEncodedBytes, ' ') + "]", Case::limitExceeded},
    };
    for (const auto& [data, expected] : cases) {
        try {
            HotKeyRegistrations::decode(data);
            // Reached when decode returned instead of throwing. Just the first 120 characters are
            // printed, as some inputs are very long.
            ADD_FAILURE() << "read: " << data.substr(0, 120);
        } catch (const HotKeyCodingError& error) {
            EXPECT_EQ(error.errorCase(), expected) << data.substr(0, 120) << " -> " << error.errorMessage();
        }
    }
    // Modifiers 768 are 0x300, command 0x100 plus shift 0x200, and key code 19 is the digit 2. The
    // texts "a" and "b" differ from the preset's, but they don't take part in the comparison.
    EXPECT_EQ(HotKeyRegistrations::decode(withKey(hotKey))[0].hotKey, HotKey::commandShiftTwo());
    try {
        // substr(1) drops the opening bracket of the wrapped entry so it can follow the valid one.
        // It becomes element 1, the index that the path in the error message starts with.
        HotKeyRegistrations::decode("[" + valid + "," + withKey(R"("hotKey":{"keyCode":1})").substr(1));
    } catch (const HotKeyCodingError& error) {
        EXPECT_EQ(error.errorMessage(), "[1].hotKey.modifiers: missing");
    }
}
