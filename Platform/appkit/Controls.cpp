/*
 * Gives controls their text measurements and default sizes without real fonts. A control's text
 * lives in its cell, so changing the cell must carry the text along.
 */
#include "Platform/appkit/Controls.h"

namespace platform {
namespace {

constexpr double kCharacterWidth = 7;
constexpr double kLineHeight = 16;
constexpr double kTextInset = 2;

// The characters of UTF-8 text (continuation bytes not counted).
std::size_t characterCount(const std::string& text) {
    std::size_t count = 0;
    for (const char c : text) {
        // Continuation bytes have the top bits 10. An "é" is the bytes C3 A9: C3 counts, A9 does
        // not, so it is one character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace

CGRect NSCell::drawingRectForBounds(const CGRect& bounds) const {
    return CGRectInset(bounds, kTextInset, 0);
}

CGSize NSCell::cellSizeForBounds(const CGRect&) const {
    // "Quit" gives 4 * 7 + 2 * 2 = 32 points; empty text still gives 4.
    return CGSize{static_cast<double>(characterCount(stringValue_)) * kCharacterWidth + 2 * kTextInset,
                  kLineHeight};
}

void NSControl::setCell(std::unique_ptr<NSCell> cell) {
    // Refusing null keeps cell_ always set, which stringValue and setStringValue rely on.
    if (!cell) return;
    cell->setStringValue(cell_->stringValue());
    cell_ = std::move(cell);
}

NSTextField::NSTextField(CGRect frame) : NSControl(frame) {
    setCell(std::make_unique<NSTextFieldCell>());
}

const std::string& NSTextField::displayedText() const {
    return stringValue().empty() ? placeholder_ : stringValue();
}

NSButton::NSButton(std::string title) {
    setStringValue(std::move(title));
}

CGSize NSProgressIndicator::fittingSize() const {
    if (style != NSProgressIndicatorStyle::spinning) return frame().size;
    switch (controlSize) {
        case NSControlSize::mini:
            return {10, 10};
        case NSControlSize::small:
            return {16, 16};
        case NSControlSize::large:
            return {48, 48};
        case NSControlSize::regular:
            break;
    }
    return {32, 32};
}

}  // namespace platform
