// The global hot-key manager on a real X server: Xvfb of the test's own, keys pressed with xdotool (XTEST),
// and a second X client of the test that holds grabs and lock keys.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "Common/HotKey/GlobalManager.h"
#include "Common/tests/XvfbServer.h"
#include "Platform/carbon/CarbonEvents.h"
#include "Platform/runtime/TaskEnvironment.h"

// Xlib's macros (None, Bool, Status ...) last, after every header that could trip over them.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using Manager = HotKey::GlobalManager;

namespace {

// Another X client: grabs keys and switches lock keys as any program on the display could.
class OtherClient {
  public:
    explicit OtherClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {}
    ~OtherClient() {
        if (display_) XCloseDisplay(display_);
    }
    bool connected() const { return display_ != nullptr; }

    void grab(KeySym symbol, unsigned modifiers) {
        XGrabKey(display_, XKeysymToKeycode(display_, symbol), modifiers, DefaultRootWindow(display_), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(display_, False);
    }
    // Locks or unlocks Num Lock; returns whether it is locked afterwards.
    bool setNumLock(bool on) {
        const unsigned mask = XkbKeysymToModifiers(display_, XK_Num_Lock);
        XkbLockModifiers(display_, XkbUseCoreKbd, mask, on ? mask : 0);
        XSync(display_, False);
        XkbStateRec state;
        XkbGetState(display_, XkbUseCoreKbd, &state);
        return mask != 0 && (state.locked_mods & mask) != 0;
    }

    // The keyboard repeats a held key after `delayMs`, then every `intervalMs`.
    void setAutoRepeat(unsigned delayMs, unsigned intervalMs) {
        XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delayMs, intervalMs);
        XSync(display_, False);
    }

  private:
    Display* display_;
};

class GlobalManagerX11Test : public testing::Test {
  protected:
    void SetUp() override {
        if (!server.available()) GTEST_SKIP() << "no X server for this test: " << server.failure();
        if (testsupport::runProgram({"env", "DISPLAY=" + server.display(), "xdotool", "version"}) != 0) {
            GTEST_SKIP() << "xdotool is not installed (scripts/setup installs it)";
        }
        ::setenv("DISPLAY", server.display().c_str(), 1);
        manager = std::make_unique<Manager>();
        env.run(
            manager->start([this](const Manager::Error& error) { reported.push_back(error.description()); }));
    }
    void TearDown() override {
        manager.reset();  // unregisters, which closes our connection before the server goes
        ::unsetenv("DISPLAY");
    }

    Manager::Action count(int& presses) {
        return [&presses] { ++presses; };
    }
    bool pressAndWait(const std::string& keys, int& presses, int expected) {
        if (!server.pressKeys(keys)) return false;
        return env.runUntil([&] { return presses >= expected; });
    }

    testsupport::XvfbServer server;
    rt::TaskEnvironment env;
    std::unique_ptr<Manager> manager;
    std::vector<std::string> reported;
};

}  // namespace

TEST_F(GlobalManagerX11Test, AKeyPressedInAnotherClientFiresTheActionAlsoWithNumLockOn) {
    int presses = 0;
    env.run(manager->registerHotkey(HotKey::controlCommandL(), count(presses)));
    EXPECT_TRUE(carbon::isGrabbingOnDisplay());

    EXPECT_TRUE(pressAndWait("ctrl+super+l", presses, 1));
    EXPECT_EQ(presses, 1);

    OtherClient other(server.display());
    ASSERT_TRUE(other.connected());
    ASSERT_TRUE(other.setNumLock(true));
    EXPECT_TRUE(pressAndWait("ctrl+super+l", presses, 2)) << "a hot key must fire with Num Lock on";
    other.setNumLock(false);

    int shifted = 0;
    env.run(manager->registerHotkey(HotKey::commandShiftTwo(), count(shifted)));
    EXPECT_TRUE(pressAndWait("super+shift+2", shifted, 1));
    EXPECT_EQ(presses, 2);
    EXPECT_TRUE(reported.empty());
}

TEST_F(GlobalManagerX11Test, AHeldHotKeyFiresOncePerKeyDownWhateverItsAutoRepeat) {
    int presses = 0;
    env.run(manager->registerHotkey(HotKey::commandShiftTwo(), count(presses)));
    const auto xdotool = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"env", "DISPLAY=" + server.display(), "xdotool"});
        return testsupport::runProgram(arguments) == 0;
    };
    OtherClient other(server.display());
    ASSERT_TRUE(other.connected());
    other.setAutoRepeat(50, 20);
    // Held for several auto-repeat periods.
    ASSERT_TRUE(xdotool({"keydown", "super+shift+2", "sleep", "0.3", "keyup", "super+shift+2"}));
    ASSERT_TRUE(env.runUntil([&] { return presses >= 1; }));
    ASSERT_TRUE(pressAndWait("super+shift+2", presses, 2));  // a second key-down fires again
    env.runUntilIdle();
    EXPECT_EQ(presses, 2);
}

TEST_F(GlobalManagerX11Test, ACombinationAnotherClientGrabbedFailsToRegister) {
    OtherClient other(server.display());
    ASSERT_TRUE(other.connected());
    other.grab(XK_n, ControlMask | Mod4Mask);

    int presses = 0;
    try {
        env.run(manager->registerHotkey(HotKey::controlCommandN(), count(presses)));
        FAIL() << "the registration of a combination another client holds succeeded";
    } catch (const Manager::Error& error) {
        EXPECT_EQ(error,
                  Manager::Error(Manager::Error::failedToRegisterHotkey{carbon::eventHotKeyExistsErr}));
    }
    EXPECT_TRUE(env.run(manager->registeredHotKeys()).empty());

    // The refusal leaves the manager working for other combinations.
    env.run(manager->registerHotkey(HotKey::controlCommandF(), count(presses)));
    EXPECT_TRUE(pressAndWait("ctrl+super+f", presses, 1));
}

TEST_F(GlobalManagerX11Test, UnregisteringTheLastHotKeyReleasesTheDisplay) {
    int presses = 0;
    env.run(manager->registerHotkey(HotKey::controlCommandP(), count(presses)));
    env.run(manager->unregisterHotkey(HotKey::controlCommandP()));
    EXPECT_FALSE(carbon::isGrabbingOnDisplay());

    // Released: another client may now take the combination, and our registration then fails.
    OtherClient other(server.display());
    ASSERT_TRUE(other.connected());
    other.grab(XK_p, ControlMask | Mod4Mask);
    EXPECT_THROW(env.run(manager->registerHotkey(HotKey::controlCommandP(), count(presses))), Manager::Error);
}
