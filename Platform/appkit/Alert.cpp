/*
 * Numbers an alert's buttons and finds the one that answers it. A button's place in the order of
 * adding, plus NSAlertFirstButtonReturn, is its response, so the order of the addButtonWithTitle
 * calls decides the numbers. runModal leaves the choice to a presenter shared by the whole
 * process; responseForKeyEvent finds it by comparing a key's unmodified character with the
 * buttons' key equivalents.
 */
#include "Platform/appkit/Alert.h"

#include <utility>

#include "Platform/carbon/KeyboardLayout.h"

namespace platform {
namespace {

NSAlert::Presenter& presenter() {
    static NSAlert::Presenter installed;
    return installed;
}

}  // namespace

std::string charactersIgnoringModifiers(const NSEvent& event) {
    // These keys are told by key code, so they need no keyboard layout and work even when none can
    // be read.
    switch (event.keyCode) {
        case 36:
            return "\r";
        case 48:
            return "\t";
        case 49:
            return " ";
        case 51:
            return "\x7f";
        case 53:
            return "\x1b";
        default:
            break;
    }
    const auto source = carbon::copyCurrentKeyboardLayoutInputSource();
    const auto* layout = source ? source->unicodeKeyLayoutData() : nullptr;
    if (layout == nullptr) return {};
    char16_t buffer[4];
    std::size_t length = 0;
    std::uint32_t deadKeys = 0;
    // The modifier state is passed as 0, so Shift+A still gives "a"; dead keys are switched off so
    // that one press gives its character at once.
    const auto status =
        carbon::translateKey(*layout, event.keyCode, carbon::kUCKeyActionDisplay, 0, carbon::keyboardType(),
                             carbon::kUCKeyTranslateNoDeadKeysMask, &deadKeys, 4, &length, buffer);
    if (status != carbon::noErr) return {};
    std::string characters;
    for (std::size_t i = 0; i < length; ++i) {
        if (buffer[i] >= 0x80) return {};  // key equivalents are ASCII
        characters += static_cast<char>(buffer[i]);
    }
    return characters;
}

std::shared_ptr<NSButton> NSAlert::addButtonWithTitle(std::string title) {
    auto button = std::make_shared<NSButton>(std::move(title));
    if (buttons_.empty()) button->setKeyEquivalent("\r");
    buttons_.push_back(button);
    return button;
}

NSModalResponse NSAlert::runModal() {
    if (presenter()) return presenter()(*this);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i]->keyEquivalent() == "\x1b") return NSAlertFirstButtonReturn + static_cast<long>(i);
    }
    return NSModalResponseAbort;
}

std::optional<NSModalResponse> NSAlert::responseForKeyEvent(const NSEvent& event) const {
    if (event.type != NSEventType::keyDown) return std::nullopt;
    const std::string key = charactersIgnoringModifiers(event);
    // Caps Lock is dropped, but other modifiers must match exactly: Command+Return does not choose
    // a button whose mask is 0.
    const NSEventModifierFlags held =
        event.modifierFlags & NSEventModifierFlagDeviceIndependentFlagsMask & ~NSEventModifierFlagCapsLock;
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const auto& button = *buttons_[i];
        // A button without a key equivalent holds an empty string, which would match a key without
        // characters if the empty case were not excluded.
        if (!key.empty() && button.keyEquivalent() == key && button.keyEquivalentModifierMask() == held) {
            return NSAlertFirstButtonReturn + static_cast<long>(i);
        }
    }
    return std::nullopt;
}

NSAlert::Presenter NSAlert::setPresenter(Presenter replacement) {
    return std::exchange(presenter(), std::move(replacement));
}

}  // namespace platform
