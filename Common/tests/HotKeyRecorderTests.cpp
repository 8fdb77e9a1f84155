// The hot-key recorder with synthetic events: clicks and key events sent through the application, as the
// window system would deliver them.
#include <gtest/gtest.h>

#include "Common/HotKey/HotKeyRecorderView.h"
#include "Common/tests/RecorderHost.h"
#include "Platform/runtime/TaskEnvironment.h"

using namespace platform;
using testsupport::RecorderHost;

namespace {

constexpr NSEventModifierFlags kShift = NSEventModifierFlagShift;
constexpr NSEventModifierFlags kControl = NSEventModifierFlagControl;
constexpr NSEventModifierFlags kOption = NSEventModifierFlagOption;
constexpr NSEventModifierFlags kCommand = NSEventModifierFlagCommand;
// These are positions on the keyboard, not characters. Code 0 is a real key, the letter A, so zero
// cannot stand for "no key" in these tests.
constexpr std::uint16_t kKeyA = 0;
constexpr std::uint16_t kEscape = 53;

// A layer is compared by a colour already resolved for one appearance, while textColor is compared
// unresolved. Expected layer colours therefore go through resolvedFor with this or with the dark
// appearance.
NSAppearance light() {
    return NSAppearance{kAppearanceNameAqua};
}

class HotKeyRecorder : public testing::Test {
  protected:
    // Main-thread tasks run here when a test asks for them. DisablingWhileRecording depends on
    // that to see the state before and after the deferred stop.
    rt::TaskEnvironment env;
};

TEST_F(HotKeyRecorder, IdleWithoutHotKeyShowsThePlaceholderAndNoClearButton) {
    RecorderHost host;
    const auto& field = *host.field;
    // The string value stays empty and the prompt comes from the placeholder. Code that reads
    // stringValue can thus tell "no hot key" from a recorded one, while displayedText gives what
    // the user sees.
    EXPECT_EQ(field.stringValue(), "");
    EXPECT_EQ(field.placeholderString(), "Click to record");
    EXPECT_EQ(field.displayedText(), "Click to record");
    EXPECT_EQ(host.view.displayText(), "Click to record");
    EXPECT_FALSE(host.view.body().clearButton);
    EXPECT_EQ(
        host.view.body().textFieldHelp,
        "Click to record a new hotkey combination. Press any key combination with modifiers (⌘, ⌥, ⌃, ⇧) or "
        "press Esc to cancel.");
    // The field as it is set up once.
    EXPECT_FALSE(field.isEditable());
    EXPECT_FALSE(field.isBordered());
    EXPECT_FALSE(field.drawsBackground());
    EXPECT_EQ(field.bezelStyle(), NSTextFieldBezelStyle::rounded);
    EXPECT_EQ(field.focusRingType(), NSFocusRingType::none);
    EXPECT_EQ(field.alignment(), NSTextAlignment::center);
    EXPECT_NE(dynamic_cast<PaddedTextFieldCell*>(field.cell()), nullptr);
    ASSERT_EQ(field.constraints().size(), 1u);
    EXPECT_EQ(field.constraints()[0]->firstAttribute, NSLayoutAttribute::height);
    EXPECT_EQ(field.constraints()[0]->constant, 22);
    EXPECT_TRUE(field.constraints()[0]->active);
    ASSERT_NE(field.layer(), nullptr);
    EXPECT_EQ(field.layer()->cornerRadius, 4);
    // The expected colour is resolved for the light appearance because this host sets none of its
    // own.
    EXPECT_EQ(field.layer()->backgroundColor, NSColor::controlBackgroundColor().resolvedFor(light()));
    EXPECT_EQ(field.layer()->borderWidth, 0);
    EXPECT_EQ(field.textColor(), NSColor::labelColor());
}

TEST_F(HotKeyRecorder, AssignedHotKeyShowsItsSymbolsAndTheClearButtonEmptiesTheField) {
    RecorderHost host(HotKey::commandShiftTwo());
    EXPECT_EQ(host.field->stringValue(), "⌘⇧2");
    EXPECT_EQ(host.field->textColor(), NSColor::labelColor());
    auto button = host.view.body().clearButton;
    ASSERT_TRUE(button);
    EXPECT_EQ(button->systemImage, "xmark.circle.fill");
    EXPECT_EQ(button->help, "Clear hotkey");
    EXPECT_EQ(button->leadingPadding, 8);
    EXPECT_EQ(button->buttonStyle, "plain");
    // The action changes the host's hot key; the render after it brings the field and the button
    // up to date, so the field's text is read after that.
    button->action();
    host.render();
    EXPECT_EQ(host.hotKey, std::nullopt);
    EXPECT_FALSE(host.recording);
    EXPECT_EQ(host.field->stringValue(), "");
    EXPECT_EQ(host.field->displayedText(), "Click to record");
    EXPECT_FALSE(host.view.body().clearButton);
}

TEST_F(HotKeyRecorder, ClickStartsRecordingWithThePromptOnTheAccentBackground) {
    RecorderHost host(HotKey::controlCommandL());
    // Monitors belong to the shared application, so the test compares with a count taken
    // beforehand instead of expecting a fixed number.
    const auto monitorsBefore = NSApplication::shared().localMonitorCount();
    host.clickField();
    EXPECT_TRUE(host.recording);
    EXPECT_TRUE(host.view.isFocused());
    EXPECT_TRUE(host.field->isCurrentlyFirstResponder());
    EXPECT_EQ(host.window.firstResponder(), host.field.get());
    EXPECT_EQ(host.field->stringValue(), "Keys or Esc...");
    EXPECT_EQ(host.field->textColor(), NSColor::alternateSelectedControlTextColor());
    const auto* layer = host.field->layer();
    EXPECT_EQ(layer->backgroundColor, NSColor::controlAccentColor().resolvedFor(light()));
    EXPECT_EQ(layer->borderWidth, 2);
    // The border colour is optional and is dereferenced on the next line, so a missing one has to
    // end the test here.
    ASSERT_TRUE(layer->borderColor);
    EXPECT_EQ(layer->borderColor->alpha, 0.5);
    EXPECT_FALSE(host.view.body().clearButton) << "hidden while recording even with a hot key";
    EXPECT_EQ(NSApplication::shared().localMonitorCount(), monitorsBefore + 1);
    // A second click does not install a second monitor.
    host.clickField();
    EXPECT_EQ(NSApplication::shared().localMonitorCount(), monitorsBefore + 1);
}

TEST_F(HotKeyRecorder, DarkAppearanceResolvesTheLayerColoursForDark) {
    RecorderHost host;
    // The appearance is set before the click, so that the recording background is resolved with
    // dark already in force.
    host.field->setAppearance(NSAppearance{kAppearanceNameDarkAqua});
    host.clickField();
    EXPECT_EQ(host.field->layer()->backgroundColor,
              NSColor::controlAccentColor().resolvedFor(NSAppearance{kAppearanceNameDarkAqua}));
    // Without this check the test would also pass if the accent colour were the same in both
    // appearances.
    EXPECT_NE(host.field->layer()->backgroundColor, NSColor::controlAccentColor().resolvedFor(light()));
}

// One row of the capture table. There are three outcomes: a key is captured (expected set,
// stillRecording false), the recording is cancelled (no key, false), or the events are swallowed
// and recording goes on (no key, true). The two texts are compared just for rows with an expected
// key, so the others leave them empty.
struct KeyRoad {
    const char* name;
    std::vector<NSEvent> events;
    std::optional<HotKey> expected;  // the hot key afterwards (from none)
    bool stillRecording;
    const char* symbols = "";
    const char* words = "";
};

// The modifier numbers are Carbon masks: command 0x100, shift 0x200, option 0x800 and control
// 0x1000. All four add up to 0x1B00, and command with option gives 0x900. Caps lock and function
// add nothing: alone they don't count as a modifier, and beside shift the result is still 0x200.
// Escape cancels whether or not modifiers are held, so it can't be recorded itself.
TEST_F(HotKeyRecorder, CapturedKeysBecomeAHotKeyOnlyWithAModifier) {
    const KeyRoad roads[] = {
        {"letter alone", {NSEvent::keyDown(kKeyA)}, std::nullopt, true},
        {"modifiers alone",
         {NSEvent::flagsChanged(56, kShift), NSEvent::flagsChanged(55, kShift | kCommand),
          NSEvent::flagsChanged(55, kShift), NSEvent::flagsChanged(56, 0)},
         std::nullopt,
         true},
        {"caps lock and function alone",
         {NSEvent::keyDown(kKeyA, NSEventModifierFlagCapsLock | NSEventModifierFlagFunction)},
         std::nullopt,
         true},
        {"shift and a letter",
         {NSEvent::keyDown(kKeyA, kShift)},
         HotKey{0x200, 0, {}, {}},
         false,
         "⇧A",
         "Shift-A"},
        {"all four",
         {NSEvent::keyDown(kKeyA, kShift | kControl | kOption | kCommand)},
         HotKey{0x1B00, 0, {}, {}},
         false,
         "⌃⌥⇧⌘A",
         "Control-Option-Shift-Cmd-A"},
        {"shift with caps lock and function",
         {NSEvent::keyDown(kKeyA, kShift | NSEventModifierFlagCapsLock | NSEventModifierFlagFunction)},
         HotKey{0x200, 0, {}, {}},
         false,
         "⇧A",
         "Shift-A"},
        {"command and option on a digit",
         {NSEvent::keyDown(19, kCommand | kOption)},
         HotKey{0x900, 19, {}, {}},
         false,
         "⌥⌘2",
         "Option-Cmd-2"},
        {"control on space",
         {NSEvent::keyDown(49, kControl)},
         HotKey{0x1000, 49, {}, {}},
         false,
         "⌃Space",
         "Control-Space"},
        {"escape", {NSEvent::keyDown(kEscape)}, std::nullopt, false},
        {"escape with modifiers", {NSEvent::keyDown(kEscape, kCommand | kShift)}, std::nullopt, false},
        {"key up with a modifier", {NSEvent::keyUp(kKeyA, kCommand)}, std::nullopt, true},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        // Each row gets its own host, so a key captured by one row can't show up in the next.
        RecorderHost host;
        host.clickField();
        // Counted after the click, so the number includes the recorder's own monitor; a recording
        // that ends must bring it down by one.
        const auto monitors = NSApplication::shared().localMonitorCount();
        for (const auto& event : road.events) {
            // The result tells whether the event got past the monitors. It is not checked for a
            // key up, but the sink must stay empty after that row as well.
            const bool reached = host.send(event);
            if (event.type != NSEventType::keyUp) {
                EXPECT_FALSE(reached) << "swallowed while recording";
            }
        }
        EXPECT_TRUE(host.sink->received.empty());
        EXPECT_EQ(host.recording, road.stillRecording);
        // Hot keys compare by modifiers and key code. The expected values carry empty descriptions
        // and still equal the recorded key, which is why both texts are checked separately below.
        EXPECT_EQ(host.hotKey, road.expected);
        if (road.expected) {
            EXPECT_EQ(host.hotKey->keyComboDescription, road.symbols);
            EXPECT_EQ(host.hotKey->userFriendlyDescription, road.words);
            EXPECT_EQ(host.field->stringValue(), road.symbols);
            EXPECT_EQ(host.view.displayText(), road.symbols);
        }
        // The end of a recording, by capture or by Escape, must give back both the monitor and the
        // focus. A monitor left behind would go on seeing the application's key events.
        if (!road.stillRecording) {
            EXPECT_EQ(NSApplication::shared().localMonitorCount(), monitors - 1);
            EXPECT_FALSE(host.view.isFocused());
        } else {
            EXPECT_EQ(host.field->stringValue(), "Keys or Esc...");
        }
    }
}

TEST_F(HotKeyRecorder, EscapeAndLosingFocusKeepThePreviousHotKey) {
    {
        RecorderHost host(HotKey::controlCommandA());
        host.clickField();
        // Control is held on purpose: with a modifier any ordinary key would be captured, and
        // Escape must still cancel and leave the old combination in place.
        host.send(NSEvent::keyDown(kEscape, kControl));
        EXPECT_FALSE(host.recording);
        EXPECT_EQ(host.hotKey->keyComboDescription, "⌃⌘A");
        EXPECT_EQ(host.view.displayText(), "⌃⌘A");
        EXPECT_EQ(host.field->stringValue(), "⌃⌘A");
    }
    {
        RecorderHost host(HotKey::controlCommandA());
        host.clickField();
        // Focus moves away with no key event at all, so this ends the recording by a different way
        // than Escape does.
        host.clickOtherField();
        EXPECT_FALSE(host.recording);
        EXPECT_FALSE(host.field->isCurrentlyFirstResponder());
        EXPECT_EQ(host.window.firstResponder(), host.otherField.get());
        EXPECT_EQ(host.hotKey, HotKey::controlCommandA());
        // Keys now reach the application again.
        EXPECT_TRUE(host.send(NSEvent::keyDown(kKeyA, kCommand)));
        // Exactly one event: this Command-A arrives whole, though during the recording it would
        // have been captured as the new hot key.
        EXPECT_EQ(host.sink->received.size(), 1u);
    }
    {
        RecorderHost host;
        host.clickField();
        host.send(NSEvent::keyDown(kEscape));
        EXPECT_EQ(host.hotKey, std::nullopt);
        EXPECT_EQ(host.view.displayText(), "Click to record");
    }
}

TEST_F(HotKeyRecorder, DisablingWhileRecordingStopsOneMainThreadTaskLater) {
    RecorderHost host(HotKey::commandShiftSix());
    host.clickField();
    // The owner's state changes first and the render hands it to the field. The recording flag is
    // still set after that render, because the stop waits for a main-thread task.
    host.enabled = false;
    host.render();
    EXPECT_TRUE(host.recording) << "the stop is deferred";
    env.runUntilIdle();
    // The task has changed the recording state; a second render is needed before the field shows
    // the hot key again in the disabled colour.
    host.render();
    EXPECT_FALSE(host.recording);
    EXPECT_EQ(host.hotKey, HotKey::commandShiftSix());
    EXPECT_EQ(host.field->stringValue(), "⌘⇧6");
    EXPECT_EQ(host.field->textColor(), NSColor::disabledControlTextColor());
    // A disabled field ignores clicks and refuses first responder.
    host.window.makeFirstResponder(nullptr);
    // Both ways to focus are tried, the click here and makeFirstResponder below, since either
    // could start a recording.
    host.clickField();
    EXPECT_FALSE(host.recording);
    EXPECT_FALSE(host.field->acceptsFirstResponder());
    EXPECT_FALSE(host.window.makeFirstResponder(host.field.get()));
    EXPECT_NE(host.window.firstResponder(), host.field.get());
}

TEST_F(HotKeyRecorder, MonitorPassesEventsOnWhenNotRecordingOrWhenTheCoordinatorIsGone) {
    RecorderHost host;
    host.clickField();
    // The owner turns recording off behind the coordinator's back: the monitor stays and passes events.
    host.recording = false;
    EXPECT_TRUE(host.send(NSEvent::keyDown(kKeyA, kCommand)));
    ASSERT_EQ(host.sink->received.size(), 1u);
    // The event must arrive unchanged, with its modifiers, and not merely be let through.
    EXPECT_EQ(host.sink->received[0], NSEvent::keyDown(kKeyA, kCommand));
    EXPECT_EQ(host.hotKey, std::nullopt);

    // A field whose coordinator has gone cannot start recording; the coordinator took its monitor along.
    const auto monitors = NSApplication::shared().localMonitorCount();
    // Releasing the coordinator removes its monitor even though no recording was ended in the
    // usual way. The count was taken again just before, because the monitor from the first click
    // was still installed.
    host.context.coordinator.reset();
    EXPECT_EQ(NSApplication::shared().localMonitorCount(), monitors - 1);
    // The field is still first responder from the earlier click. Clearing that makes the next
    // click a new attempt to take focus.
    host.window.makeFirstResponder(nullptr);
    host.clickField();
    EXPECT_FALSE(host.recording);
    EXPECT_TRUE(host.send(NSEvent::keyDown(kKeyA, kShift)));
}

TEST_F(HotKeyRecorder, FieldWithoutAWindowDoesNotStartRecording) {
    RecorderHost host;
    host.field->removeFromSuperview();
    // The event is given to the field directly, because a field taken out of its window no longer
    // gets clicks through it.
    host.field->mouseDown(NSEvent::mouseDown({5, 5}));
    EXPECT_FALSE(host.recording);
}

// In the first case x is 0 + 2 + 4 = 6 and the width 100 - 12 = 88; the spare height is 22 - 16 =
// 6, and half of it gives y = 3. In the second, 40 - 16 = 24 moves y from 20 to 32. The height is
// passed on unreduced, so centring moves the rectangle's origin alone. When the bounds are no
// taller than a line, y stays where it was instead of going negative.
TEST(PaddedTextFieldCell, InsetsAndCentresTheTextLine) {
    PaddedTextFieldCell cell;
    const struct {
        CGRect bounds;
        CGRect expected;
    } cases[] = {
        // Default rectangle inset 2, then 4 more; one 16-point line centred in the spare height.
        {CGRectMake(0, 0, 100, 22), CGRectMake(6, 3, 88, 22)},
        {CGRectMake(10, 20, 50, 40), CGRectMake(16, 32, 38, 40)},
        {CGRectMake(0, 0, 100, 16), CGRectMake(6, 0, 88, 16)},  // no spare height
        {CGRectMake(0, 0, 100, 10), CGRectMake(6, 0, 88, 10)},  // less than a line: y kept
    };
    for (const auto& c : cases) EXPECT_EQ(cell.drawingRectForBounds(c.bounds), c.expected);
}

}  // namespace
