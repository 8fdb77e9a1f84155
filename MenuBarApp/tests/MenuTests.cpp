#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "MenuBarApp/Menu/MainMenuContentView.h"
#include "MenuBarApp/Menu/MenuText.h"
#include "MenuBarApp/tests/LoggerTestSupport.h"

using WebApp::WebAppType;
using Recorder = RemoteControlState::ScreenRecorderState;

namespace {

// A model that keeps what the menu asks of it.
class RecordingMenuModel : public MenuModel {
  public:
    std::optional<RemoteControlState> state;
    HotKeyRegistrationList registrations = HotKeyRegistrations::defaultList();
    bool connected = false;
    std::vector<std::string> calls;

    const std::optional<RemoteControlState>& remoteControlState() const override { return state; }
    const HotKeyRegistrationList& hotKeyRegistrations() const override { return registrations; }
    std::optional<RemoteControlledProxy> proxy() override {
        if (!connected) return std::nullopt;
        return RemoteControlledProxy(nullptr);
    }
    void launchVistrel(const LaunchMode& mode, std::vector<platform::UrlQueryItem> items) override {
        calls.push_back("launch " + mode.rawValue() + " with " + std::to_string(items.size()) + " items");
    }
    void openURL(const platform::Url& url) override { calls.push_back("open " + url.absoluteString()); }
    void runCommand(HotKeyAction action) override { calls.push_back("command " + action.rawValue()); }
};

RemoteControlState state(std::optional<Recorder> recorder, std::vector<WebAppType> apps) {
    RemoteControlState s;
    s.screenRecorderState = recorder;
    s.webApps = std::move(apps);
    return s;
}

const char* const kTop =
    "1. Vistrel Tools [heading]\n"
    "2. Camera (image Camera)\n"
    "3. Creator (image Creator)\n"
    "4. Recorder (image ScreenRecorder)\n"
    "5. Stacks (image Stacks)\n"
    "6. ---\n"
    "7. Recorder [heading]\n";

std::string lines(const menubar::Menu& menu, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to && i < menu.size(); ++i)
        out += menubar::describeItem(i + 1, menu[i]) + "\n";
    return out;
}

// Titles are keys of the agent's strings tables: the bundle's German table gives German titles, a
// language the bundle lacks gives the English keys, and every English title has its German one.
TEST(MenuText, TitlesComeFromTheAgentsStringsTables) {
    testsupport::PlatformSandbox sandbox;
    const auto bundle = platform::Bundle::open(AGENT_BUNDLE_PATH);
    ASSERT_TRUE(bundle);
    const char* saved = std::getenv("LANGUAGE");
    const std::string previous = saved ? saved : "";
    ::setenv("LANGUAGE", "de", 1);
    EXPECT_EQ(MenuText::localized(*bundle, "Settings…"), "Einstellungen…");
    EXPECT_EQ(MenuText::localized(*bundle, "Disable Look"), "Look ausschalten");
    EXPECT_EQ(MenuText::localized(*bundle, "Not a title"), "Not a title");
    const auto titles = [&](const char* language) {
        std::ifstream in(bundle->resourcePath() / (std::string(language) + ".lproj") / "Localizable.json");
        return nlohmann::json::parse(in);
    };
    const auto english = titles("en");
    const auto german = titles("de");
    for (const auto& [key, value] : english.items()) {
        EXPECT_TRUE(german.contains(key)) << key;
        EXPECT_EQ(value, key);
    }
    ::setenv("LANGUAGE", "fr", 1);
    EXPECT_EQ(MenuText::localized(*bundle, "Settings…"), "Settings…");
    if (saved) {
        ::setenv("LANGUAGE", previous.c_str(), 1);
    } else {
        ::unsetenv("LANGUAGE");
    }
}

}  // namespace

TEST(AgentMenu, EachStateShapeDrawsItsSections) {
    RemoteControlState looking = state(Recorder::idle, {WebAppType::camera});
    looking.lookEnabled = true;
    looking.filterEnabled = true;
    RemoteControlState presenting = state(std::nullopt, {WebAppType::creator});
    presenting.slideStatus = "3 / 12";
    presenting.hasNextSlide = true;
    presenting.slideVisible = true;
    presenting.gesturesEnabled = true;
    RemoteControlState emptyStatus = presenting;
    emptyStatus.slideStatus = "";
    const struct {
        const char* name;
        std::optional<RemoteControlState> state;
        bool connected;
        const char* rest;  // from item 8 on
    } cases[] = {
        {"no state", std::nullopt, false,
         "8. Start Recording [disabled] <shift+cmd+2>\n9. Record Screen <shift+cmd+6>\n"
         "10. Record Window <shift+cmd+7>\n11. Record Area <shift+cmd+8>\n12. Record Camera <shift+cmd+9>\n"
         "13. ---\n14. Settings… (image gear)\n"},
        {"recording, nothing listed", state(Recorder::recording, {}), true,
         "8. Stop Recording <shift+cmd+2>\n9. Record Screen [disabled] <shift+cmd+6>\n"
         "10. Record Window [disabled] <shift+cmd+7>\n11. Record Area [disabled] <shift+cmd+8>\n"
         "12. Record Camera [disabled] <shift+cmd+9>\n13. ---\n14. ---\n15. Settings… (image gear)\n"},
        {"countdown", state(Recorder::countdown, {}), false,
         "8. Stop Recording <shift+cmd+2>\n9. Record Screen [disabled] <shift+cmd+6>\n"
         "10. Record Window [disabled] <shift+cmd+7>\n11. Record Area [disabled] <shift+cmd+8>\n"
         "12. Record Camera [disabled] <shift+cmd+9>\n13. ---\n14. ---\n15. Settings… (image gear)\n"},
        {"processing", state(Recorder::processing, {}), false,
         "8. Start Recording [disabled] <shift+cmd+2>\n9. Record Screen [disabled] <shift+cmd+6>\n"
         "10. Record Window [disabled] <shift+cmd+7>\n11. Record Area [disabled] <shift+cmd+8>\n"
         "12. Record Camera [disabled] <shift+cmd+9>\n13. ---\n14. ---\n15. Settings… (image gear)\n"},
        {"camera listed, recorder idle", looking, true,
         "8. Start Recording [disabled] <shift+cmd+2>\n9. Record Screen <shift+cmd+6>\n"
         "10. Record Window <shift+cmd+7>\n11. Record Area <shift+cmd+8>\n12. Record Camera <shift+cmd+9>\n"
         "13. ---\n14. Camera [heading]\n15. Disable Look <ctrl+cmd+L>\n16. Enable Away <ctrl+cmd+A>\n"
         "17. Enable Name Tag <ctrl+cmd+N>\n18. Disable Filter <ctrl+cmd+F>\n19. Search Visuals "
         "<ctrl+cmd+P>\n"
         "20. ---\n21. Settings… (image gear)\n"},
        {"creator listed, connected", presenting, true,
         "8. Start Recording [disabled] <shift+cmd+2>\n9. Record Screen <shift+cmd+6>\n"
         "10. Record Window <shift+cmd+7>\n11. Record Area <shift+cmd+8>\n12. Record Camera <shift+cmd+9>\n"
         "13. ---\n14. Creator [heading]\n15. 3 / 12 [text]\n16. Previous Slide [disabled]\n17. Next Slide\n"
         "18. Hide Slides\n19. Enable Camera\n20. Presenter Fullscreen\n21. Big Hands [checked]\n22. ---\n"
         "23. Settings… (image gear)\n"},
        {"creator listed, empty status", emptyStatus, true,
         "8. Start Recording [disabled] <shift+cmd+2>\n9. Record Screen <shift+cmd+6>\n"
         "10. Record Window <shift+cmd+7>\n11. Record Area <shift+cmd+8>\n12. Record Camera <shift+cmd+9>\n"
         "13. ---\n14. Creator [heading]\n15. Previous Slide [disabled]\n16. Next Slide\n"
         "17. Hide Slides\n18. Enable Camera\n19. Presenter Fullscreen\n20. Big Hands [checked]\n21. ---\n"
         "22. Settings… (image gear)\n"},
        {"creator listed, not connected", presenting, false,
         "8. Start Recording [disabled] <shift+cmd+2>\n9. Record Screen <shift+cmd+6>\n"
         "10. Record Window <shift+cmd+7>\n11. Record Area <shift+cmd+8>\n12. Record Camera <shift+cmd+9>\n"
         "13. ---\n14. Creator [heading]\n15. Vistrel Creator is unavailable [text]\n16. ---\n"
         "17. Settings… (image gear)\n"},
    };
    for (const auto& c : cases) {
        RecordingMenuModel model;
        model.state = c.state;
        model.connected = c.connected;
        const auto menu = MainMenuContentView::body(model);
        EXPECT_EQ(lines(menu, 0, 7), kTop) << c.name;
        EXPECT_EQ(lines(menu, 7, menu.size()), c.rest) << c.name;
    }
}

TEST(AgentMenu, WithoutAStateTheCameraItemsSayToggle) {
    RecordingMenuModel model;
    model.state = RemoteControlState();
    model.state->webApps = {WebAppType::camera};
    const auto camera = RemoteControlCameraMenuView::body(model);
    EXPECT_EQ(camera[0].title, "Enable Look");
    model.state.reset();
    EXPECT_EQ(RemoteControlCameraMenuView::body(model)[0].title, "Toggle Look");
}

TEST(AgentMenu, KeyEquivalentComesFromTheFirstRegistrationForTheAction) {
    const auto& registrations = HotKeyRegistrations::defaultList();
    ASSERT_EQ(registrations[5].actionIdentifier, HotKeyAction::toggleLook);
    const HotKeyRegistration first{registrations[5].id, std::nullopt, HotKeyAction::toggleLook};
    const HotKeyRegistration second{registrations[5].id, HotKey::commandShiftTwo(), HotKeyAction::toggleLook};
    const HotKeyRegistrationList withoutFirst = {first, second};
    EXPECT_FALSE(RemoteControlMenuView::keyEquivalent(withoutFirst, HotKeyAction::toggleLook));
    const HotKeyRegistrationList twoWithKeys = {registrations[5], second};
    EXPECT_EQ(RemoteControlMenuView::keyEquivalent(twoWithKeys, HotKeyAction::toggleLook),
              registrations[5].hotKey->shortcut());
    EXPECT_FALSE(RemoteControlMenuView::keyEquivalent({}, HotKeyAction::toggleLook));
}

TEST(AgentMenu, ItemsLaunchOpenAndRunCommands) {
    testsupport::RecordingLogger logger;
    ScopedLoggerReplacement replacement(logger);
    RecordingMenuModel model;
    auto menu = MainMenuContentView::body(model);
    for (const char* title : {"Camera", "Creator", "Recorder", "Stacks", "Record Window", "Settings…"}) {
        const auto index = menubar::findItem(menu, title);
        ASSERT_TRUE(index) << title;
        menu[*index].action();
    }
    EXPECT_EQ(model.calls,
              (std::vector<std::string>{"launch camera with 0 items", "launch creator with 0 items",
                                        "launch screenRecorder with 0 items", "launch stacks with 0 items",
                                        "command recordWindow", "open quolt-hybrid:///settings/global"}));
    std::vector<std::string> messages;
    for (const auto& entry : logger.entries()) messages.push_back(entry.message);
    EXPECT_EQ(messages, (std::vector<std::string>{"Opened Camera.", "Opened Creator.", "Opened Recorder.",
                                                  "Opened Stacks.", "Opened Settings via deep link."}));
}

TEST(MenuText, PeerTextsHaveTheirControlCharactersEscaped) {
    EXPECT_EQ(menubar::escapeControlCharacters("Slide 1\n2\t\x1b[31m"), "Slide 1\\x0A2\\x09\\x1B[31m");
    EXPECT_EQ(menubar::escapeControlCharacters("a\\b"), "a\\\\b");
    EXPECT_EQ(menubar::escapeControlCharacters("Zoë ✓"), "Zoë ✓");
    EXPECT_EQ(menubar::escapeControlCharacters("\xC2\x85next"), "\\u0085next");
    EXPECT_EQ(menubar::escapeControlCharacters("bad\xFF\xC3"), "bad\\xFF\\xC3");
    EXPECT_EQ(menubar::escapeControlCharacters("\x7F"), "\\x7F");
    auto item = menubar::MenuItem::text("3 / 12\nInjected line");
    EXPECT_EQ(menubar::describeItem(15, item), "15. 3 / 12\\x0AInjected line [text]");
}
