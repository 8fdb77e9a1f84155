#include <gtest/gtest.h>

#include "Common/AppKit/Appearance.h"
#include "Common/AppKit/AutosavedFrame.h"
#include "Common/AppKit/ColorFromHex.h"
#include "Common/AppKit/QuitAlert.h"
#include "Common/AppKit/ScreenLookup.h"
#include "Platform/tests/PlatformTestSupport.h"

using namespace platform;

namespace {

TEST(ColorFromHex, ReadsTheLowestSixDigitsAsRedGreenBlue) {
    const NSColor orange{1, 128.0 / 255, 0, 1};
    const struct {
        const char* text;
        NSColor color;
    } cases[] = {
        {"#FF8000", orange},
        {" ff8000\n", orange},
        {"0xFF8000", orange},
        {"0XfF8000", orange},
        {"# ff8000", orange},
        {"FF8000zz", orange},
        {"xyz", NSColor{0, 0, 0, 1}},
        {"", NSColor{0, 0, 0, 1}},
        {"#", NSColor{0, 0, 0, 1}},
        {"0x", NSColor{0, 0, 0, 1}},
        {"#80FF0000", NSColor{1, 0, 0, 1}},
        {"#0000FF", NSColor{0, 0, 1, 1}},
        {"12", NSColor{0, 0, 18.0 / 255, 1}},
        {"FFFFFFFFFFFFFFFFFFFF00", NSColor{1, 1, 1, 1}},  // past 64 bits: the largest value
    };
    for (const auto& c : cases) EXPECT_EQ(colorFromHex(c.text), c.color) << '"' << c.text << '"';
}

class DefaultsFixture : public testing::Test {
  protected:
    testsupport::PlatformSandbox sandbox;
    UserDefaults defaults = UserDefaults::standard();
};

using Appearance = DefaultsFixture;

TEST_F(Appearance, IsDarkOnlyForTheExactWordDark) {
    EXPECT_EQ(appleInterfaceStyle(defaults), std::nullopt);
    EXPECT_FALSE(AppleInterfaceStyle::isDark());
    EXPECT_EQ(systemAppearanceName(), kAppearanceNameAqua);
    for (const char* other : {"dark", "Light", "Dark "}) {
        defaults.set(kAppleInterfaceStyleKey, PlistValue(std::string(other)));
        EXPECT_FALSE(AppleInterfaceStyle::isDark()) << other;
    }
    defaults.set(kAppleInterfaceStyleKey, PlistValue(std::string("Dark")));
    EXPECT_EQ(appleInterfaceStyle(defaults), "Dark");
    EXPECT_TRUE(AppleInterfaceStyle::isDark());
    EXPECT_EQ(systemAppearanceName(), kAppearanceNameDarkAqua);
}

using AutosavedFrame = DefaultsFixture;

TEST_F(AutosavedFrame, ReadsTheFirstFourNumbersOfTheSavedText) {
    const struct {
        const char* saved;
        std::optional<CGRect> frame;
    } cases[] = {
        {"10 20 300 400 0 0 1440 875 ", CGRectMake(10, 20, 300, 400)},
        {"  -5.5  +20 300.25 4e2", CGRectMake(-5.5, 20, 300.25, 400)},
        {"10 20 300", std::nullopt},
        {"10 20 wide 400", std::nullopt},
        {"10 20 300 400px", std::nullopt},
        {"10\t20 300 400", std::nullopt},
        {"nan 20 300 400", std::nullopt},
        {"10 20 inf 400", std::nullopt},
        {"", std::nullopt},
    };
    EXPECT_EQ(autosavedFrame("Main"), std::nullopt);
    for (const auto& c : cases) {
        defaults.set("NSWindow Frame Main", PlistValue(std::string(c.saved)));
        EXPECT_EQ(autosavedFrame("Main"), c.frame) << '"' << c.saved << '"';
    }
    EXPECT_EQ(autosavedFrame("Other"), std::nullopt);
}

TEST(QuitAlert, TextsAreTheEnglishKeysWithoutATranslation) {
    const auto texts = quitAlertTexts();
    EXPECT_EQ(texts.message, "Are you sure you want to quit?");
    EXPECT_EQ(texts.quitButton, "Quit");
    EXPECT_EQ(texts.cancelButton, "Cancel");
}

class ScreenLookup : public testing::Test {
  protected:
    ScreenLookup() {
        previous_ = NSScreen::setScreensSource([] {
            return std::vector<NSScreen>{
                NSScreen{CGRectMake(0, 0, 1440, 900),
                         CGRectMake(0, 0, 1440, 875),
                         {{kScreenNumberKey, std::int64_t{1}}},
                         "Built-in",
                         "AAAA-1"},
                NSScreen{CGRectMake(1440, 0, 1920, 1080),
                         CGRectMake(1440, 0, 1920, 1080),
                         {{kScreenNumberKey, 7.0}},
                         "Studio",
                         "BBBB-7"},
                NSScreen{CGRectMake(-800, 0, 800, 600),
                         CGRectMake(-800, 0, 800, 600),
                         {{kScreenNumberKey, std::string("9")}},
                         "Text id",
                         "CCCC-9"},
                NSScreen{CGRectMake(0, 900, 100, 100),
                         CGRectMake(0, 900, 100, 100),
                         {{kScreenNumberKey, std::int64_t{-3}}},
                         "Negative",
                         "DDDD"},
            };
        });
    }
    ~ScreenLookup() override { NSScreen::setScreensSource(previous_); }

  private:
    NSScreen::Source previous_;
};

TEST_F(ScreenLookup, FindsScreensByIdentifierUuidAndPoint) {
    EXPECT_EQ(screenContainingMenuBar()->localizedName, "Built-in");
    EXPECT_EQ(localizedNameForDisplayID(7), "Studio");
    EXPECT_EQ(localizedNameForDisplayID(9), std::nullopt);  // a text is no display identifier
    EXPECT_EQ(screenWithDisplayID(1)->localizedName, "Built-in");
    EXPECT_EQ(displayUUIDString(*screenWithDisplayID(7)), "BBBB-7");
    EXPECT_EQ(screenWithUUIDString("BBBB-7")->localizedName, "Studio");
    EXPECT_EQ(screenWithUUIDString("bbbb-7"), std::nullopt);
    EXPECT_EQ(screenWithUUIDString("CCCC-9"), std::nullopt);          // no identifier, no UUID
    EXPECT_EQ(screenContaining({1440, 0})->localizedName, "Studio");  // minimum edge inside
    EXPECT_EQ(screenContaining({-1, 599})->localizedName, "Text id");
    EXPECT_EQ(screenContaining({3360, 10}), std::nullopt);  // maximum edge outside
}

TEST(ScreenLookupWithoutScreens, FindsNothing) {
    const auto previous = NSScreen::setScreensSource({});
    EXPECT_EQ(screenContainingMenuBar(), std::nullopt);
    EXPECT_EQ(screenContaining({0, 0}), std::nullopt);
    NSScreen::setScreensSource(previous);
}

}  // namespace
