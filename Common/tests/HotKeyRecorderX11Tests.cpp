// The recorder and the window-system stand-in on a real X server: Xvfb of the test's own, keys pressed with
// xdotool into a window of ours, screens read through XRandR.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "Common/AppKit/ScreenLookup.h"
#include "Common/tests/RecorderHost.h"
#include "Common/tests/XvfbServer.h"
#include "Platform/appkit/X11KeyEvents.h"
#include "Platform/appkit/XRandRScreens.h"
#include "Platform/foundation/UUID.h"
#include "Platform/runtime/TaskEnvironment.h"

// Xlib's macros last, after every header that could trip over them.
#include <X11/keysym.h>

using namespace platform;
using testsupport::RecorderHost;

namespace {

// X11 reports the modifier state as it was before the key event, so the translation has to add or
// remove the key's own modifier. Shift pressed with state 0 yields the shift flag, and shift
// released with shift in the state yields 0. Caps lock toggles on the press: with the lock already
// in the state the press clears it, and the release yields no event. Function and arrow keys get
// their flags from the key itself, as the state is 0 there.
TEST(X11KeyTranslation, KeysAndModifiersMapAsTheHotKeysMapThem) {
    const carbon::X11ModifierMasks masks;  // Super on Mod4, Alt on Mod1
    const unsigned shift = masks.shift, control = masks.control, super = masks.command, alt = masks.option;
    const struct {
        const char* name;
        bool press;
        unsigned long symbol;
        unsigned state;
        std::optional<NSEvent> expected;
    } cases[] = {
        {"letter", true, XK_a, 0, NSEvent::keyDown(0, 0)},
        {"letter with control and shift", true, XK_a, control | shift,
         NSEvent::keyDown(0, NSEventModifierFlagControl | NSEventModifierFlagShift)},
        {"digit with super and alt", true, XK_2, super | alt,
         NSEvent::keyDown(19, NSEventModifierFlagCommand | NSEventModifierFlagOption)},
        {"release", false, XK_r, super, NSEvent::keyUp(15, NSEventModifierFlagCommand)},
        {"shift pressed", true, XK_Shift_L, 0, NSEvent::flagsChanged(56, NSEventModifierFlagShift)},
        {"shift released", false, XK_Shift_L, shift, NSEvent::flagsChanged(56, 0)},
        {"super pressed with control held", true, XK_Super_L, control,
         NSEvent::flagsChanged(55, NSEventModifierFlagControl | NSEventModifierFlagCommand)},
        {"caps lock locks", true, XK_Caps_Lock, 0, NSEvent::flagsChanged(57, NSEventModifierFlagCapsLock)},
        {"caps lock unlocks", true, XK_Caps_Lock, masks.capsLock, NSEvent::flagsChanged(57, 0)},
        {"caps lock release changes nothing", false, XK_Caps_Lock, masks.capsLock, std::nullopt},
        {"letter under caps lock", true, XK_a, masks.capsLock,
         NSEvent::keyDown(0, NSEventModifierFlagCapsLock)},
        {"function key", true, XK_F5, 0, NSEvent::keyDown(96, NSEventModifierFlagFunction)},
        {"arrow", true, XK_Left, 0,
         NSEvent::keyDown(123, NSEventModifierFlagFunction | NSEventModifierFlagNumericPad)},
        {"keypad digit", true, XK_KP_1, 0, NSEvent::keyDown(83, NSEventModifierFlagNumericPad)},
        {"escape", true, XK_Escape, 0, NSEvent::keyDown(53, 0)},
        {"key without a position", true, XK_EuroSign, 0, std::nullopt},
    };
    // An empty result is a valid expectation: it stands for a key event that has no counterpart
    // and must not be sent on.
    for (const auto& c : cases)
        EXPECT_EQ(nsEventForX11Key(c.press, c.symbol, c.state, masks), c.expected) << c.name;
}

// A local monitor for the scope of a test.
class MonitorGuard {
  public:
    MonitorGuard(NSEventMask mask, NSApplication::MonitorHandler handler)
        : token_(NSApplication::shared().addLocalMonitorForEventsMatchingMask(mask, std::move(handler))) {}
    // The handler may refer to locals of the test, so a guard is declared after them. It is then
    // destroyed first, and the monitor is gone before what it refers to.
    ~MonitorGuard() { NSApplication::shared().removeMonitor(token_); }
    // Two guards with the same token would both remove it.
    MonitorGuard(const MonitorGuard&) = delete;
    MonitorGuard& operator=(const MonitorGuard&) = delete;

  private:
    EventMonitorToken token_;
};

// GoogleTest builds a fixture for each test, so each one gets a server of its own and no keys or
// focus carry over. Without a server the tests are skipped rather than failed.
class OnXvfb : public testing::Test {
  protected:
    void SetUp() override {
        if (!server.available()) GTEST_SKIP() << "no X server for this test: " << server.failure();
    }

    testsupport::XvfbServer server;
};

using XRandRScreens = OnXvfb;

TEST_F(XRandRScreens, TheDisplaysOutputIsTheOneScreen) {
    const auto screens = readXRandRScreens(server.display());
    // Fatal, because front() on an empty list is undefined.
    ASSERT_EQ(screens.size(), 1u) << "Xvfb shows one output";
    const auto& screen = screens.front();
    EXPECT_EQ(screen.frame, CGRectMake(0, 0, 640, 480));
    EXPECT_EQ(screen.visibleFrame, CGRectMake(0, 0, 640, 480)) << "no window manager, no work area";
    EXPECT_FALSE(screen.localizedName.empty());
    const auto id = displayID(screen);
    ASSERT_TRUE(id);
    EXPECT_NE(*id, 0u);
    ASSERT_TRUE(screen.displayUUID);
    EXPECT_TRUE(UUID::fromString(*screen.displayUUID));
    EXPECT_EQ(readXRandRScreens(server.display()).front().displayUUID, screen.displayUUID) << "stable";

    // The default source reads the display named by DISPLAY.
    ::setenv("DISPLAY", server.display().c_str(), 1);
    // These lookups take no display name, so they depend on the variable set just above. All three
    // must lead to the same screen as the direct read.
    EXPECT_EQ(screenWithDisplayID(*id), screen);
    EXPECT_EQ(screenWithUUIDString(*screen.displayUUID), screen);
    EXPECT_EQ(screenContainingMenuBar(), screen);
    ::unsetenv("DISPLAY");
    // With no display named the result is an empty list, not an error.
    EXPECT_TRUE(readXRandRScreensOfDefaultDisplay().empty());
}

// Sends real key presses through the whole path: xdotool presses keys on the server, the event
// source receives and translates them on the main executor, and the application passes them to the
// recorder's monitor before they can reach the window.
class RecorderOnXvfb : public OnXvfb {
  protected:
    void SetUp() override {
        OnXvfb::SetUp();
        // GTEST_SKIP returns from the base SetUp but not from this one. Without the check, the
        // set-up would go on with no server.
        if (IsSkipped()) return;
        // A harmless call that tells whether the program can be run at all; any exit code but 0
        // skips the test.
        if (testsupport::runProgram({"env", "DISPLAY=" + server.display(), "xdotool", "version"}) != 0) {
            GTEST_SKIP() << "xdotool is not installed (scripts/setup installs it)";
        }
        // Events enter through sendEvent, as the synthetic ones do, so that local monitors see
        // them first. The source needs a focused window of this process, or there is nothing for
        // the keys to go to.
        source = X11KeyEventSource::open(server.display(), env.main(), [](const NSEvent& event) {
            NSApplication::shared().sendEvent(event);
        });
        ASSERT_NE(source, nullptr) << "no focused window of ours on " << server.display();
    }
    void TearDown() override {
        source.reset();  // our connection closes before the server goes
        // Runs what is still queued on the main executor while the fixture's members exist.
        env.runUntilIdle();
    }

    // Presses `keys` with xdotool and runs the main executor until `done` holds.
    template <typename Done>
    bool press(const std::string& keys, Done done) {
        // Pressing the keys does not mean the events have arrived, so the main executor runs until
        // the condition holds. If the keys can't be sent, the result is false without any waiting.
        return server.pressKeys(keys) && env.runUntil(done);
    }

    // Declared before the source, which is opened on this executor and so must be destroyed first.
    rt::TaskEnvironment env;
    std::unique_ptr<X11KeyEventSource> source;
};

TEST_F(RecorderOnXvfb, RecordsARealKeyCombination) {
    RecorderHost host;
    host.clickField();
    ASSERT_TRUE(host.recording);
    ASSERT_TRUE(press("ctrl+shift+a", [&] { return !host.recording; }));
    host.render();
    ASSERT_TRUE(host.hotKey);
    // Control 0x1000 and shift 0x200 together.
    EXPECT_EQ(host.hotKey->modifiers, 0x1200u);
    EXPECT_EQ(host.hotKey->keyCode, 0u);
    EXPECT_EQ(host.hotKey->keyComboDescription, "⌃⇧A");
    EXPECT_EQ(host.hotKey->userFriendlyDescription, "Control-Shift-A");
    EXPECT_EQ(host.field->stringValue(), "⌃⇧A");
    // Only the releases after the recording ended reach the window.
    for (const auto& event : host.sink->received) EXPECT_EQ(event.type, NSEventType::flagsChanged);

    // Recording again: a plain key and modifier keys alone are swallowed, Super and Alt with a digit count.
    // A monitor added before the recorder's sees every event first.
    std::size_t seen = 0;
    // The event is returned as it came, so the recorder's monitor still gets it. Key-up events are
    // outside the mask and don't count.
    MonitorGuard counter(NSEventMaskKeyDown | NSEventMaskFlagsChanged, [&seen](const NSEvent& event) {
        ++seen;
        return std::optional<NSEvent>(event);
    });
    host.clickOtherField();
    host.clickField();
    ASSERT_TRUE(host.recording);
    host.sink->received.clear();
    // The key down of "b" makes 1; pressing and releasing shift adds two flag changes, which makes
    // 3. Waiting for these counts shows that the events were handled before the recorder is found
    // still recording.
    ASSERT_TRUE(press("b", [&] { return seen >= 1; }));
    ASSERT_TRUE(press("shift", [&] { return seen >= 3; }));
    EXPECT_TRUE(host.recording);
    ASSERT_TRUE(press("super+alt+2", [&] { return !host.recording; }));
    ASSERT_TRUE(host.hotKey);
    EXPECT_EQ(host.hotKey->modifiers, 0x0900u);
    EXPECT_EQ(host.hotKey->keyCode, 19u);
    EXPECT_EQ(host.hotKey->keyComboDescription, "⌥⌘2");
    for (const auto& event : host.sink->received) EXPECT_EQ(event.type, NSEventType::flagsChanged);
}

TEST_F(RecorderOnXvfb, EscapeOnTheKeyboardCancels) {
    RecorderHost host(HotKey::controlCommandP());
    host.clickField();
    ASSERT_TRUE(press("Escape", [&] { return !host.recording; }));
    EXPECT_EQ(host.hotKey, HotKey::controlCommandP());
    EXPECT_EQ(host.view.displayText(), "⌃⌘P");
    // Not recording: the keys reach the window.
    const auto keyDownReached = [&] {
        for (const auto& event : host.sink->received) {
            if (event == NSEvent::keyDown(7, NSEventModifierFlagControl)) return true;
        }
        return false;
    };
    EXPECT_TRUE(press("ctrl+x", keyDownReached));
}

}  // namespace
