#include "Common/HotKey/HotKeyRecorderTextField.h"

#include "Common/Bundle/ResourceBundle.h"
#include "Platform/appkit/Window.h"
#include "Platform/runtime/Runtime.h"

using namespace platform;

namespace {

constexpr std::uint16_t kEscapeKeyCode = 53;
constexpr NSEventModifierFlags kQualifyingModifiers = NSEventModifierFlagCommand | NSEventModifierFlagOption |
                                                      NSEventModifierFlagShift | NSEventModifierFlagControl;
constexpr double kFieldHeight = 22;
constexpr double kCornerRadius = 4;
constexpr double kTextInset = 4;

std::string clickToRecord() {
    return commonLocalizedString("Click to record");
}

}  // namespace

// MARK: Coordinator

HotKeyRecorderTextField::Coordinator::Coordinator(swiftui::Binding<std::optional<HotKey>> hotKey,
                                                  swiftui::Binding<bool> isRecording,
                                                  swiftui::Binding<std::string> displayText,
                                                  swiftui::Binding<bool> isFocused)
    : hotKey_(std::move(hotKey)),
      isRecording_(std::move(isRecording)),
      displayText_(std::move(displayText)),
      isFocused_(std::move(isFocused)) {}

HotKeyRecorderTextField::Coordinator::~Coordinator() {
    removeLocalMonitor();
}

void HotKeyRecorderTextField::Coordinator::startRecording() {
    isRecording_.set(true);
    isFocused_.set(true);
    // Translators: Hotkey recorder prompt while waiting for a key combination.
    displayText_.set(commonLocalizedString("Keys or Esc..."));
    removeLocalMonitor();
    std::weak_ptr<Coordinator> weak = weak_from_this();
    localMonitor_ = NSApplication::shared().addLocalMonitorForEventsMatchingMask(
        NSEventMaskKeyDown | NSEventMaskFlagsChanged, [weak](const NSEvent& event) -> std::optional<NSEvent> {
            const auto self = weak.lock();
            if (!self || !self->isRecording_.wrappedValue()) return event;
            self->handleKeyEvent(event);
            return std::nullopt;
        });
}

void HotKeyRecorderTextField::Coordinator::stopRecording(bool clearHotKey) {
    isRecording_.set(false);
    isFocused_.set(false);
    removeLocalMonitor();
    if (clearHotKey) hotKey_.set(std::nullopt);
    const auto current = hotKey_.wrappedValue();
    displayText_.set(current ? current->keyComboDescription : clickToRecord());
}

void HotKeyRecorderTextField::Coordinator::handleKeyEvent(const NSEvent& event) {
    if (event.type == NSEventType::keyDown && event.keyCode == kEscapeKeyCode) {
        stopRecording(false);
        return;
    }
    const bool qualifies = (event.modifierFlags & kQualifyingModifiers) != 0;
    if (!qualifies || event.type != NSEventType::keyDown) return;
    const NSEventModifierFlags flags = event.modifierFlags & NSEventModifierFlagDeviceIndependentFlagsMask;
    HotKey recorded{carbonModifiersFrom(flags), event.keyCode, userFriendlyString(flags, event.keyCode),
                    keyComboString(flags, event.keyCode)};
    const std::string symbols = recorded.keyComboDescription;
    hotKey_.set(std::move(recorded));
    displayText_.set(symbols);
    stopRecording(false);
}

void HotKeyRecorderTextField::Coordinator::removeLocalMonitor() {
    if (!localMonitor_) return;
    NSApplication::shared().removeMonitor(localMonitor_);
    localMonitor_.reset();
}

std::uint32_t HotKeyRecorderTextField::Coordinator::carbonModifiersFrom(NSEventModifierFlags flags) {
    std::uint32_t carbon = 0;
    if (flags & NSEventModifierFlagCommand) carbon |= HotKey::commandModifier;
    if (flags & NSEventModifierFlagOption) carbon |= HotKey::optionModifier;
    if (flags & NSEventModifierFlagShift) carbon |= HotKey::shiftModifier;
    if (flags & NSEventModifierFlagControl) carbon |= HotKey::controlModifier;
    return carbon;
}

std::string HotKeyRecorderTextField::Coordinator::keyComboString(NSEventModifierFlags flags,
                                                                 std::uint16_t keyCode) {
    std::string text;
    if (flags & NSEventModifierFlagControl) text += "⌃";
    if (flags & NSEventModifierFlagOption) text += "⌥";
    if (flags & NSEventModifierFlagShift) text += "⇧";
    if (flags & NSEventModifierFlagCommand) text += "⌘";
    return text + HotKey::keyCharacter(keyCode);
}

std::string HotKeyRecorderTextField::Coordinator::userFriendlyString(NSEventModifierFlags flags,
                                                                     std::uint16_t keyCode) {
    std::string text;
    if (flags & NSEventModifierFlagControl) text += "Control-";
    if (flags & NSEventModifierFlagOption) text += "Option-";
    if (flags & NSEventModifierFlagShift) text += "Shift-";
    if (flags & NSEventModifierFlagCommand) text += "Cmd-";
    return text + HotKey::keyCharacter(keyCode);
}

// MARK: The representable

std::shared_ptr<HotKeyRecorderTextField::Coordinator> HotKeyRecorderTextField::makeCoordinator() const {
    return std::make_shared<Coordinator>(hotKey, isRecording, displayText, isFocused);
}

std::shared_ptr<RecordingTextField> HotKeyRecorderTextField::makeNSView(const Context& context) const {
    auto field = std::make_shared<RecordingTextField>();
    field->coordinator = context.coordinator;
    field->setPlaceholderString(clickToRecord());
    field->setEditable(false);
    field->setBordered(false);
    field->setDrawsBackground(false);
    field->setWantsLayer(true);
    field->setBezelStyle(NSTextFieldBezelStyle::rounded);
    field->setFocusRingType(NSFocusRingType::none);
    field->setAlignment(NSTextAlignment::center);
    field->heightAnchor().constraintEqualToConstant(kFieldHeight)->setActive(true);
    field->layer()->cornerRadius = kCornerRadius;
    if (const auto current = hotKey.wrappedValue()) {
        field->setStringValue(current->keyComboDescription);
        field->setTextColor(NSColor::labelColor());
    } else {
        field->setStringValue("");
    }
    return field;
}

void HotKeyRecorderTextField::updateNSView(RecordingTextField& field, const Context& context) const {
    field.coordinator = context.coordinator;
    field.setEnabled(context.environment.isEnabled);
    if (!field.isEnabled() && isRecording.wrappedValue()) {
        std::weak_ptr<Coordinator> weak = context.coordinator;
        rt::mainExecutor().post([weak] {
            if (const auto coordinator = weak.lock()) coordinator->stopRecording(false);
        });
    }
    const bool recording = isRecording.wrappedValue();
    if (recording) {
        field.setStringValue(displayText.wrappedValue());
        field.setTextColor(NSColor::alternateSelectedControlTextColor());
    } else {
        const auto current = hotKey.wrappedValue();
        field.setStringValue(current ? current->keyComboDescription : "");
        field.setTextColor(NSColor::labelColor());
    }
    if (!field.isEnabled()) field.setTextColor(NSColor::disabledControlTextColor());
    // Dynamic colours resolve in the field's appearance (light or dark) when they go to the layer.
    const NSAppearance appearance = field.effectiveAppearance();
    CALayer& layer = *field.layer();
    if (recording) {
        layer.backgroundColor = NSColor::controlAccentColor().resolvedFor(appearance);
        layer.borderWidth = 2;
        layer.borderColor = NSColor::controlAccentColor().withAlphaComponent(0.5).resolvedFor(appearance);
    } else {
        layer.backgroundColor = NSColor::controlBackgroundColor().resolvedFor(appearance);
        layer.borderWidth = 0;
    }
}

// MARK: The field and its cell

CGRect PaddedTextFieldCell::drawingRectForBounds(const CGRect& bounds) const {
    CGRect rect = CGRectInset(NSTextFieldCell::drawingRectForBounds(bounds), kTextInset, 0);
    if (CGRectIsNull(rect)) rect = CGRect{bounds.origin, {0, 0}};
    const double spare = bounds.size.height - cellSizeForBounds(bounds).height;
    if (spare > 0) rect.origin.y = rect.origin.y + spare / 2;
    return rect;
}

RecordingTextField::RecordingTextField(CGRect frame) : NSTextField(frame) {
    setCell(std::make_unique<PaddedTextFieldCell>());
}

void RecordingTextField::mouseDown(const NSEvent& event) {
    if (!isEnabled()) return;
    NSTextField::mouseDown(event);
    NSWindow* owner = window();
    if (owner == nullptr) return;
    if (owner->makeFirstResponder(this)) {
        if (const auto current = coordinator.lock()) current->startRecording();
    }
}

bool RecordingTextField::becomeFirstResponder() {
    if (!isEnabled()) return false;
    isCurrentlyFirstResponder_ = true;
    return true;
}

bool RecordingTextField::resignFirstResponder() {
    if (isCurrentlyFirstResponder_) {
        if (const auto current = coordinator.lock()) current->stopRecording(false);
        isCurrentlyFirstResponder_ = false;
    }
    return true;
}
