// The hot-key processor on the programmatic press path (no X display): start with the default list, a
// combination the platform refuses, updates by difference (moved, lost, new, changed action only,
// identical, removed), the swap of two combinations, repeated identifiers, and presses while stopped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "Common/HotKey/HotKeyRegistration.h"
#include "MenuBarApp/HotKey/HotKeyProcessor.h"
#include "MenuBarApp/tests/RemoteControlTestSupport.h"
#include "Platform/carbon/CarbonEvents.h"

using rctest::LogLine;
using testing::ElementsAre;
using testing::StartsWith;

namespace {

class RecordingDelegate : public HotKeyProcessorDelegate {
  public:
    void executeHotKeyAction(HotKeyAction action) override { actions.push_back(action.rawValue()); }
    std::vector<std::string> actions;
};

HotKey key(std::uint32_t keyCode, const std::string& name) {
    return HotKey{HotKey::controlModifier | HotKey::optionModifier, keyCode, "Ctrl-Opt-" + name, "⌃⌥" + name};
}

HotKeyRegistration registration(const std::string& id, std::optional<HotKey> hotKey, HotKeyAction action) {
    return {*platform::UUID::fromString(id), std::move(hotKey), action};
}

const std::string kA = "00000000-0000-0000-0000-00000000000A";
const std::string kB = "00000000-0000-0000-0000-00000000000B";
const std::string kC = "00000000-0000-0000-0000-00000000000C";
const std::string kD = "00000000-0000-0000-0000-00000000000D";
const std::string kE = "00000000-0000-0000-0000-00000000000E";
const HotKey k1 = key(18, "1"), k2 = key(19, "2"), k3 = key(20, "3"), k4 = key(21, "4"), k5 = key(23, "5");

class HotKeyProcessorTest : public testing::Test {
  protected:
    HotKeyProcessorTest() { ::unsetenv("DISPLAY"); }
    ~HotKeyProcessorTest() override {
        processor.reset();
        env.runUntilIdle();
    }

    // Presses `hotKey` programmatically and returns the actions the delegate got.
    std::vector<std::string> press(const HotKey& hotKey) {
        delegate->actions.clear();
        carbon::pressHotKey(hotKey.keyCode, hotKey.modifiers);
        env.runUntilIdle();
        return delegate->actions;
    }
    std::vector<LogLine> logsOf(rt::Task<void> task) {
        logger.clear();
        env.run(std::move(task));
        env.runUntilIdle();
        return logger.lines();
    }
    std::vector<std::string> textsOf(rt::Task<void> task) {
        std::vector<std::string> texts;
        for (const auto& line : logsOf(std::move(task))) texts.push_back(line.text);
        return texts;
    }

    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    rctest::LineLogger logger;
    ScopedLoggerReplacement replacement{logger};
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<HotKeyProcessor> processor = std::make_shared<HotKeyProcessor>(delegate);
};

TEST_F(HotKeyProcessorTest, StartWithTheDefaultListRegistersEveryHotKeyInTagOrder) {
    const auto& defaults = HotKeyRegistrations::defaultList();
    std::vector<LogLine> expected;
    for (const auto& registration : defaults) {
        expected.push_back({"Registered hotkey " + registration.hotKey->userFriendlyDescription +
                                " for action " + registration.actionIdentifier.rawValue(),
                            LogLevel::info});
    }
    expected.push_back({"Started hotkey manager.", LogLevel::debug});
    EXPECT_EQ(logsOf(processor->start(defaults)), expected);
    EXPECT_TRUE(env.run(processor->isRunning()));
    for (const auto& registration : defaults) {
        EXPECT_EQ(press(*registration.hotKey),
                  std::vector<std::string>{registration.actionIdentifier.rawValue()});
    }
    EXPECT_EQ(textsOf(processor->start(defaults)),
              std::vector<std::string>{"Hotkey processor is already running."});
}

TEST_F(HotKeyProcessorTest, ACombinationThePlatformRefusesIsLoggedAndTheRestRegistered) {
    const auto& defaults = HotKeyRegistrations::defaultList();
    const HotKey taken = *defaults[HotKeyAction::recordArea].hotKey;
    carbon::EventHotKeyRef other = nullptr;
    ASSERT_EQ(carbon::RegisterEventHotKey(taken.keyCode, taken.modifiers, {carbon::fourCharCode("TEST"), 1},
                                          carbon::GetApplicationEventTarget(), 0, &other),
              carbon::noErr);
    const auto lines = logsOf(processor->start(defaults));
    EXPECT_EQ(logger.count("Registered hotkey "), HotKeyAction::kCount - 1);
    EXPECT_EQ(logger.count("Failed to register hotkey for action recordArea: "), 1u);
    const auto failure = std::find_if(lines.begin(), lines.end(),
                                      [](const LogLine& line) { return line.text.starts_with("Failed"); });
    ASSERT_NE(failure, lines.end());
    EXPECT_EQ(failure->level, LogLevel::error);
    EXPECT_EQ(lines.back().text, "Started hotkey manager.");
    EXPECT_TRUE(env.run(processor->isRunning()));
    EXPECT_EQ(press(*defaults[HotKeyAction::recordWindow].hotKey), std::vector<std::string>{"recordWindow"});
    carbon::UnregisterEventHotKey(other);
}

TEST_F(HotKeyProcessorTest, AnUpdateAppliesTheDifferenceByIdentifier) {
    env.run(processor->start({registration(kA, k1, HotKeyAction::toggleLook),
                              registration(kB, k2, HotKeyAction::toggleAway),
                              registration(kC, k3, HotKeyAction::toggleFilter),
                              registration(kD, std::nullopt, HotKeyAction::searchVisuals)}));
    const HotKeyRegistrationList updated{
        registration(kA, k4, HotKeyAction::toggleLook),            // moved to another combination
        registration(kB, std::nullopt, HotKeyAction::toggleAway),  // lost its hot key
        registration(kC, k3, HotKeyAction::toggleNameTag),         // only the action changed
        registration(kD, std::nullopt, HotKeyAction::searchVisuals),
        registration(kE, k5, HotKeyAction::recordArea)};  // a new identifier
    EXPECT_THAT(textsOf(processor->updateRegistrations(updated)),
                ElementsAre("Unregistered hotkey Ctrl-Opt-1", "Unregistered hotkey Ctrl-Opt-2",
                            "Registered hotkey Ctrl-Opt-4 for action toggleLook",
                            "Registered hotkey Ctrl-Opt-5 for action recordArea"));
    EXPECT_TRUE(press(k1).empty());
    EXPECT_TRUE(press(k2).empty());
    EXPECT_EQ(press(k3), std::vector<std::string>{"toggleFilter"});  // the callback registered first stays
    EXPECT_EQ(press(k4), std::vector<std::string>{"toggleLook"});
    EXPECT_EQ(press(k5), std::vector<std::string>{"recordArea"});
    EXPECT_EQ(env.run(processor->registrations()), updated);

    EXPECT_TRUE(textsOf(processor->updateRegistrations(updated)).empty());  // the same list changes nothing

    const HotKeyRegistrationList removed{updated[0], updated[1], updated[3], updated[4]};
    EXPECT_THAT(textsOf(processor->updateRegistrations(removed)),
                ElementsAre("Unregistered hotkey Ctrl-Opt-3"));
    EXPECT_TRUE(press(k3).empty());
}

TEST_F(HotKeyProcessorTest, TwoHotKeysThatSwapCombinationsBothSucceed) {
    env.run(processor->start(
        {registration(kA, k1, HotKeyAction::toggleLook), registration(kB, k2, HotKeyAction::toggleAway)}));
    EXPECT_THAT(textsOf(processor->updateRegistrations({registration(kA, k2, HotKeyAction::toggleLook),
                                                        registration(kB, k1, HotKeyAction::toggleAway)})),
                ElementsAre("Unregistered hotkey Ctrl-Opt-1", "Unregistered hotkey Ctrl-Opt-2",
                            "Registered hotkey Ctrl-Opt-2 for action toggleLook",
                            "Registered hotkey Ctrl-Opt-1 for action toggleAway"));
    EXPECT_EQ(press(k1), std::vector<std::string>{"toggleAway"});
    EXPECT_EQ(press(k2), std::vector<std::string>{"toggleLook"});
}

TEST_F(HotKeyProcessorTest, ARefusedCombinationInAnUpdateIsLoggedAndTheRestApplied) {
    env.run(processor->start({registration(kA, k1, HotKeyAction::toggleLook)}));
    carbon::EventHotKeyRef other = nullptr;
    ASSERT_EQ(carbon::RegisterEventHotKey(k5.keyCode, k5.modifiers, {carbon::fourCharCode("TEST"), 2},
                                          carbon::GetApplicationEventTarget(), 0, &other),
              carbon::noErr);
    const auto lines = logsOf(processor->updateRegistrations(
        {registration(kA, k2, HotKeyAction::toggleLook), registration(kE, k5, HotKeyAction::recordArea)}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].text, "Registered hotkey Ctrl-Opt-2 for action toggleLook");
    EXPECT_THAT(lines[2].text, StartsWith("Failed to register hotkey Ctrl-Opt-5: "));
    EXPECT_EQ(lines[2].level, LogLevel::error);
    carbon::UnregisterEventHotKey(other);
}

TEST_F(HotKeyProcessorTest, ARepeatedIdentifierIsMergedFirstWinsAndLogged) {
    const auto lines = logsOf(processor->start(
        {registration(kA, k1, HotKeyAction::toggleLook), registration(kA, k2, HotKeyAction::toggleAway)}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text, "Ignoring repeated hotkey registration " + kA + " for action toggleAway.");
    EXPECT_EQ(logger.count("Registered hotkey "), 1u);
    EXPECT_EQ(press(k1), std::vector<std::string>{"toggleLook"});
    EXPECT_TRUE(press(k2).empty());
    EXPECT_EQ(env.run(processor->registrations()).size(), 1u);
}

TEST_F(HotKeyProcessorTest, PressesWhileStoppedDoNothingAndReachTheDelegateAfterAStartAgain) {
    const HotKeyRegistrationList list{registration(kA, k1, HotKeyAction::toggleNameTag)};
    env.run(processor->start(list));
    EXPECT_THAT(textsOf(processor->stop()), ElementsAre("Stopped hotkey manager."));
    EXPECT_FALSE(env.run(processor->isRunning()));
    EXPECT_TRUE(press(k1).empty());
    EXPECT_EQ(env.run(processor->registrations()), list);  // kept by stop
    EXPECT_THAT(textsOf(processor->stop()), ElementsAre("Hotkey processor is not running."));
    env.run(processor->start(list));
    EXPECT_EQ(press(k1), std::vector<std::string>{"toggleNameTag"});
}

TEST_F(HotKeyProcessorTest, APressAfterTheDelegateIsGoneEndsWithoutEffect) {
    env.run(processor->start({registration(kA, k1, HotKeyAction::toggleNameTag)}));
    delegate.reset();
    carbon::pressHotKey(k1.keyCode, k1.modifiers);
    env.runUntilIdle();
    EXPECT_TRUE(sandbox.diagnostics().empty());
}

}  // namespace
