// The global hot-key manager on the programmatic press path (no X display): identifiers, start, stop and
// replacement, the end of the identifier counter, press errors and teardown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "Common/HotKey/GlobalManager.h"
#include "Platform/carbon/CarbonEvents.h"
#include "Platform/runtime/TaskEnvironment.h"

using Manager = HotKey::GlobalManager;

namespace {

class GlobalManagerTest : public testing::Test {
  protected:
    GlobalManagerTest() { ::unsetenv("DISPLAY"); }

    // Runs `task` to its end and returns the manager error it threw, if any.
    std::optional<Manager::Error> failure(rt::Task<void> task) {
        try {
            env.run(std::move(task));
        } catch (const Manager::Error& error) {
            return error;
        }
        return std::nullopt;
    }
    std::vector<std::uint32_t> identifiers() {
        std::vector<std::uint32_t> numbers;
        for (const auto& [hotKey, id] : env.run(manager->registeredHotKeys())) numbers.push_back(id.id);
        return numbers;
    }
    // Presses `hotKey` programmatically and runs what the press started.
    bool press(const HotKey& hotKey) {
        const bool registered = carbon::pressHotKey(hotKey.keyCode, hotKey.modifiers);
        env.runUntilIdle();
        return registered;
    }

    rt::TaskEnvironment env;
    std::unique_ptr<Manager> manager = std::make_unique<Manager>();
    std::vector<std::string> fired;
    std::vector<Manager::Error> reported;
    Manager::Action record(std::string name) {
        return [this, name] {
            EXPECT_TRUE(manager->executor().isCurrent());
            fired.push_back(name);
        };
    }
    Manager::ErrorHandler collect() {
        return [this](const Manager::Error& error) { reported.push_back(error); };
    }
};

}  // namespace

TEST_F(GlobalManagerTest, IdentifiersCountUpAndAreNeverReused) {
    env.run(manager->registerHotkey(HotKey::commandShiftTwo(), record("two")));
    env.run(manager->registerHotkey(HotKey::commandShiftSix(), record("six")));
    EXPECT_EQ(identifiers(), (std::vector<std::uint32_t>{1, 2}));
    env.run(manager->unregisterHotkey(HotKey::commandShiftTwo()));
    env.run(manager->registerHotkey(HotKey::controlCommandL(), record("l")));
    EXPECT_EQ(identifiers(), (std::vector<std::uint32_t>{2, 3}));

    const auto twice =
        failure(manager->registerHotkey(HotKey{0x0300, 22, "other", "texts"}, record("again")));
    ASSERT_TRUE(twice);
    EXPECT_TRUE(twice->as<Manager::Error::hotkeyAlreadyRegistered>());
    EXPECT_EQ(env.run(manager->nextHotKeyID()), 4u);  // no number used up
    for (const auto& [hotKey, id] : env.run(manager->registeredHotKeys()))
        EXPECT_EQ(id.signature, carbon::fourCharCode("VSRL"));
}

TEST_F(GlobalManagerTest, PressesRunTheActionOnlyWhileStarted) {
    env.run(manager->registerHotkey(HotKey::controlCommandA(), record("a")));
    EXPECT_TRUE(press(HotKey::controlCommandA()));
    EXPECT_TRUE(fired.empty()) << "no handler installed yet";

    env.run(manager->start(collect()));
    press(HotKey::controlCommandA());
    EXPECT_EQ(fired, std::vector<std::string>{"a"});

    env.run(manager->stop());
    EXPECT_FALSE(env.run(manager->isStarted()));
    press(HotKey::controlCommandA());
    EXPECT_EQ(fired.size(), 1u);

    env.run(manager->start(collect()));
    press(HotKey::controlCommandA());
    EXPECT_EQ(fired, (std::vector<std::string>{"a", "a"}));
    EXPECT_TRUE(reported.empty());
}

TEST_F(GlobalManagerTest, StartingTwiceFailsAndKeepsTheFirstHandlers) {
    env.run(manager->start(collect()));
    std::vector<Manager::Error> second;
    const auto error = failure(manager->start([&](const Manager::Error& e) { second.push_back(e); }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), 0);
    EXPECT_EQ(error->errorMessage(), "The hotkey manager is already started.");
    carbon::postEvent(carbon::Event::hotKeyPressed({Manager::signatureFourCC, 9}));
    env.runUntilIdle();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_TRUE(second.empty());
}

TEST_F(GlobalManagerTest, ReplacingAHotKeyBindsTheNewAction) {
    env.run(manager->start(collect()));
    env.run(manager->registerHotkey(HotKey::controlCommandN(), record("old")));
    env.run(manager->unregisterHotkey(HotKey::controlCommandN()));
    EXPECT_FALSE(press(HotKey::controlCommandN()));
    env.run(manager->registerHotkey(HotKey::controlCommandN(), record("new")));
    press(HotKey::controlCommandN());
    EXPECT_EQ(fired, std::vector<std::string>{"new"});

    env.run(manager->cleanup());
    EXPECT_FALSE(env.run(manager->isStarted()));
    EXPECT_TRUE(env.run(manager->registeredHotKeys()).empty());
    EXPECT_FALSE(press(HotKey::controlCommandN()));
}

TEST_F(GlobalManagerTest, ARefusedRegistrationStoresNothingAndUsesUpItsNumber) {
    carbon::EventHotKeyRef taken = nullptr;
    ASSERT_EQ(
        carbon::RegisterEventHotKey(HotKey::controlCommandF().keyCode, HotKey::controlCommandF().modifiers,
                                    {1, 1}, carbon::GetApplicationEventTarget(), 0, &taken),
        carbon::noErr);
    const auto error = failure(manager->registerHotkey(HotKey::controlCommandF(), record("f")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), 2);
    EXPECT_EQ(error->errorMessage(), "Failed to register hotkey with status code: -9878.");
    EXPECT_TRUE(env.run(manager->registeredHotKeys()).empty());
    EXPECT_EQ(env.run(manager->nextHotKeyID()), 2u);
    carbon::UnregisterEventHotKey(taken);
}

TEST_F(GlobalManagerTest, PastTheLastIdentifierRegistrationFails) {
    env.run(manager->advanceNextHotKeyIDForTesting(4294967295u));
    env.run(manager->registerHotkey(HotKey::controlCommandP(), record("last")));
    EXPECT_EQ(identifiers(), std::vector<std::uint32_t>{4294967295u});

    const auto error = failure(manager->registerHotkey(HotKey::commandShiftNine(), record("none")));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error,
              Manager::Error(Manager::Error::failedToRegisterHotkey{Manager::identifiersExhaustedStatus}));
    EXPECT_FALSE(press(HotKey::commandShiftNine())) << "the platform was not asked";
    env.run(manager->unregisterHotkey(HotKey::controlCommandP()));
    EXPECT_TRUE(failure(manager->registerHotkey(HotKey::controlCommandP(), record("again"))))
        << "no number is reused";
}

TEST_F(GlobalManagerTest, PressesWithoutAMatchingRegistrationReachTheErrorHandler) {
    env.run(manager->start(collect()));
    carbon::postEvent(carbon::Event::hotKeyPressed({Manager::signatureFourCC, 9}));
    carbon::postEvent(
        carbon::Event(carbon::kEventClassKeyboard, carbon::kEventHotKeyPressed));  // no id in it
    env.runUntilIdle();
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].errorCode(), 7);
    EXPECT_EQ(reported[0].errorMessage(), "No registration found for hotkey ID: EventHotKeyID(signature: " +
                                              std::to_string(Manager::signatureFourCC) + ", id: 9).");
    EXPECT_EQ(reported[1].errorCode(), 4);
    EXPECT_EQ(reported[1].errorMessage(), "Failed to get hotkey ID from event with status code: -9870.");
}

TEST_F(GlobalManagerTest, UnregisteringWhatIsNotRegisteredFails) {
    const auto error = failure(manager->unregisterHotkey(HotKey::commandShiftEight()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), 6);
    EXPECT_EQ(error->errorMessage(), "The hotkey is not registered.");
    EXPECT_FALSE(failure(manager->unregisterAllHotkeys()));
}

TEST_F(GlobalManagerTest, DestroyingAStartedManagerRemovesItsHandlerAndHotKeys) {
    env.run(manager->start(collect()));
    env.run(manager->registerHotkey(HotKey::commandShiftSeven(), record("seven")));
    EXPECT_TRUE(
        carbon::pressHotKey(HotKey::commandShiftSeven().keyCode, HotKey::commandShiftSeven().modifiers));
    manager.reset();  // with the press still queued on the main executor
    env.runUntilIdle();
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(reported.empty());
    EXPECT_FALSE(press(HotKey::commandShiftSeven()));

    manager = std::make_unique<Manager>();
    env.run(manager->start(collect()));
    env.run(manager->registerHotkey(HotKey::commandShiftSeven(), record("again")));
    press(HotKey::commandShiftSeven());
    EXPECT_EQ(fired, std::vector<std::string>{"again"});
    EXPECT_TRUE(env.diagnostics().empty());
}

TEST(GlobalManagerError, FollowsTheErrorConvention) {
    const auto cases = Manager::Error::allCases();
    ASSERT_EQ(cases.size(), 8u);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].errorCode(), std::int64_t(i));
    EXPECT_EQ(cases[1].errorMessage(), "Failed to install event handler with status code: -1.");
    EXPECT_EQ(cases[3].errorMessage(), "Failed to unregister hotkey with status code: -1.");
    EXPECT_EQ(cases[5].errorMessage(), "The hotkey is already registered.");
    const Manager::Error error(Manager::Error::failedToRegisterHotkey{-9878});
    EXPECT_EQ(error.errorDomain(), "Error");
    EXPECT_EQ(error.description(),
              "Error Domain=Error Code=2 \"Failed to register hotkey with status code: -9878.\" "
              "UserInfo=[\"NSDebugDescription\": \"Failed to register hotkey with status code: "
              "-9878.\"]");
}
