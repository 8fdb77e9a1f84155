#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unordered_map>

#include "Common/HotKey/HotKey.h"
#include "Common/HotKey/HotKeyCodingError.h"
#include "Platform/carbon/KeyboardLayout.h"

namespace {

// Installs a layout for the test's duration and puts the previous one back.
class ScopedLayout {
  public:
    explicit ScopedLayout(std::shared_ptr<const carbon::InputSource> source)
        : previous_(carbon::setCurrentKeyboardLayoutInputSource(std::move(source))) {}
    ~ScopedLayout() { carbon::setCurrentKeyboardLayoutInputSource(previous_); }

  private:
    std::shared_ptr<const carbon::InputSource> previous_;
};

// A German-style layout with the odd keys the names have to cope with.
std::shared_ptr<const carbon::InputSource> testLayout() {
    carbon::KeyLayoutData data;
    data.keys[0] = {u"a", u"A"};
    data.keys[6] = {u"y", u"Y"};   // z and y swapped
    data.keys[27] = {u"ß", u"?"};  // a sharp s, whose capital is two letters
    data.keys[41] = {u"ö", u"Ö"};
    data.keys[33] = {u"ü", u"è"};  // a letter whose shifted key is not its capital
    data.keys[18] = {u"1", u"!"};
    data.keys[10] = {u"\u00A0", u"\u00A0"};  // a no-break space
    data.keys[11] = {u"\x07", u"\x07"};      // a control character
    data.keys[12] = {u"\uF704", u"\uF704"};  // the function-key range
    data.keys[13] = {u"\xD800", u"\xD800"};  // a lone surrogate
    data.keys[14] = {u"abcde", u"ABCDE"};    // more than the four units asked for
    return std::make_shared<const carbon::InputSource>("test.german", std::move(data));
}

}  // namespace

TEST(HotKey, PresetsCarryTheirOwnTexts) {
    EXPECT_EQ(HotKey::commandShiftTwo().description(), "modifiers: 768, keyCode: 19");
    EXPECT_EQ(HotKey::controlCommandA().description(), "modifiers: 4352, keyCode: 0");
    EXPECT_EQ(HotKey::commandOptionShiftR().keyComboDescription, "⌘⌥⇧R");
    EXPECT_EQ(HotKey::controlCommandP().userFriendlyDescription, "Ctrl-Cmd-P");
    EXPECT_EQ(HotKey::commandOptionShiftR().modifierNames(),
              (std::vector<std::string>{"option", "shift", "command"}));
    EXPECT_TRUE(HotKey{}.modifierNames().empty());
}

TEST(HotKey, EqualityAndHashingIgnoreTheTexts) {
    const HotKey renamed{0x0300, 19, "Shift-Cmd-2", "⇧⌘2"};
    EXPECT_EQ(renamed, HotKey::commandShiftTwo());
    EXPECT_NE(HotKey::commandShiftTwo(), HotKey::commandShiftSix());
    std::unordered_map<HotKey, std::string> map{{HotKey::commandShiftTwo(), "two"},
                                                {HotKey::controlCommandA(), "a"}};
    EXPECT_EQ(map.at(renamed), "two");
}

TEST(HotKey, ShortcutsExistOnlyForKeysWithAnEquivalent) {
    const auto l = HotKey::controlCommandL().shortcut();
    ASSERT_TRUE(l);
    EXPECT_EQ(l->key.character, U'l');
    EXPECT_EQ(l->modifiers.rawValue, swiftui::EventModifiers::control | swiftui::EventModifiers::command);
    EXPECT_FALSE((HotKey{0x0100, 117, "", ""}.shortcut()));  // forward delete
    EXPECT_FALSE((HotKey{0x0100, 96, "", ""}.shortcut()));   // F5
    EXPECT_EQ(HotKey::keyEquivalent(36), swiftui::KeyEquivalent::returnKey());
    EXPECT_EQ(HotKey::keyEquivalent(42)->character, U'\\');
    EXPECT_EQ(HotKey::keyEquivalent(123), swiftui::KeyEquivalent::leftArrow());
    for (const std::uint32_t none : {10u, 52u, 54u, 76u, 122u, 127u, 4294967295u})
        EXPECT_FALSE(HotKey::keyEquivalent(none)) << none;
}

TEST(HotKeyNames, SpecialKeysHaveFixedNamesOnEveryLayout) {
    for (int pass = 0; pass < 2; ++pass) {
        std::optional<ScopedLayout> german;
        if (pass == 1) german.emplace(testLayout());
        EXPECT_EQ(HotKey::keyCharacter(49), "Space");
        EXPECT_EQ(HotKey::keyCharacter(36), "↩");
        EXPECT_EQ(HotKey::keyCharacter(111), "F12");
    }
}

TEST(HotKeyNames, UsLayoutNamesLettersInCapitalsAndDigitsAsThey) {
    EXPECT_EQ(HotKey::keyCharacter(0), "A");
    EXPECT_EQ(HotKey::keyCharacter(18), "1");
    EXPECT_EQ(HotKey::keyCharacter(27), "-");
    EXPECT_EQ(HotKey::controlCommandL().keyName(), "L");
    EXPECT_EQ(HotKey::keyCharacter(117), "⌦");
    EXPECT_EQ(HotKey::keyCharacter(76), "?");  // keypad enter: a control character
}

TEST(HotKeyNames, LayoutCharactersThatCannotNameAKeyGiveAQuestionMark) {
    ScopedLayout german(testLayout());
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "A"},  {6, "Y"},  {27, "ß"}, {41, "Ö"}, {33, "Ü"},    {18, "1"}, {10, "?"},
        {11, "?"}, {12, "?"}, {13, "?"}, {14, "?"}, {65536, "?"}, {-1, "?"}, {99999, "?"},
    };
    for (const auto& [code, name] : cases) EXPECT_EQ(HotKey::keyCharacter(code), name) << code;
}

TEST(HotKeyNames, NoLayoutMeansNoLayoutCharacters) {
    ScopedLayout none(nullptr);
    EXPECT_EQ(HotKey::keyCharacter(0), "?");
    ScopedLayout inputMethod(std::make_shared<const carbon::InputSource>("input.method", std::nullopt));
    EXPECT_FALSE(HotKey::layoutCharacter(0, false));
}

TEST(HotKeyNames, DisplayCasing) {
    EXPECT_EQ(HotKey::displayCased("a", "A"), "A");
    EXPECT_EQ(HotKey::displayCased("ü", "è"), "Ü");
    EXPECT_EQ(HotKey::displayCased("ß", "?"), "ß");
    EXPECT_EQ(HotKey::displayCased("1", "!"), "1");
    EXPECT_EQ(HotKey::displayCased("é", std::nullopt), "É");
}

TEST(HotKeyJson, RoundTripsAndIgnoresOtherKeys) {
    const auto json = HotKey::commandShiftTwo().toJson();
    EXPECT_EQ(json.size(), 4u);
    const HotKey read = HotKey::fromJson(json);
    EXPECT_EQ(read, HotKey::commandShiftTwo());
    EXPECT_EQ(read.keyComboDescription, "⌘⇧2");
    auto extra = json;
    extra["later"] = true;
    EXPECT_EQ(HotKey::fromJson(extra).userFriendlyDescription, "Cmd-Shift-2");
}

TEST(HotKeyJson, RefusesWrongTypesAndRanges) {
    using Case = HotKeyCodingError::Case;
    const auto valid = HotKey::commandShiftTwo().toJson();
    const std::tuple<const char*, nlohmann::json, Case> cases[] = {
        {"keyComboDescription", nullptr, Case::keyNotFound},
        {"keyCode", true, Case::typeMismatch},
        {"keyCode", 19.5, Case::valueOutOfRange},
        {"keyCode", -1, Case::valueOutOfRange},
        {"keyCode", 4294967296.0, Case::valueOutOfRange},
        {"keyCode", "19", Case::typeMismatch},
        {"modifiers", nlohmann::json::array(), Case::typeMismatch},
        {"userFriendlyDescription", 7, Case::typeMismatch},
    };
    for (const auto& [key, value, expected] : cases) {
        auto json = valid;
        if (value.is_null()) {
            json.erase(key);
        } else {
            json[key] = value;
        }
        try {
            HotKey::fromJson(json);
            ADD_FAILURE() << key << " = " << value.dump() << " was read";
        } catch (const HotKeyCodingError& error) {
            EXPECT_EQ(error.errorCase(), expected) << key << " = " << value.dump();
            EXPECT_NE(error.errorMessage().find(key), std::string::npos) << error.errorMessage();
        }
    }
    EXPECT_EQ(HotKey::fromJson(nlohmann::json::parse(R"({"modifiers":768,"keyCode":4294967295,
        "userFriendlyDescription":"","keyComboDescription":""})"))
                  .keyCode,
              4294967295u);
    EXPECT_THROW(HotKey::fromJson(nlohmann::json::array()), HotKeyCodingError);
}
