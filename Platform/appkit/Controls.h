// Controls of the window system as models: text fields with their cells, buttons, boxes and progress
// indicators. They carry what the window system would draw (text, placeholder, colours, alignment, bezel and
// focus-ring settings, enabled state) without drawing.
// A text field cell lays its text out in one line of the system font: its natural size is the text's
// width (7 points a character) plus 4, by 16 points of line height; its default drawing rectangle is the
// bounds inset by 2 points horizontally.
// Threading: main thread only. Lifetime: as views (shared); a control owns its cell.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/appkit/Color.h"
#include "Platform/appkit/Event.h"
#include "Platform/appkit/View.h"

namespace platform {

enum class NSTextAlignment { left = 0, center = 1, right = 2, justified = 3, natural = 4 };
enum class NSFocusRingType { defaultType = 0, none = 1, exterior = 2 };
enum class NSTextFieldBezelStyle { square = 0, rounded = 1 };

class NSCell {
  public:
    explicit NSCell(std::string text = {}) : stringValue_(std::move(text)) {}
    virtual ~NSCell() = default;
    const std::string& stringValue() const { return stringValue_; }
    void setStringValue(std::string value) { stringValue_ = std::move(value); }
    virtual CGRect drawingRectForBounds(const CGRect& bounds) const;
    virtual CGSize cellSizeForBounds(const CGRect& bounds) const;

  private:
    std::string stringValue_;
};

class NSTextFieldCell : public NSCell {
  public:
    using NSCell::NSCell;
};

class NSControl : public NSView {
  public:
    using NSView::NSView;
    std::string className() const override { return "NSControl"; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    NSCell* cell() const { return cell_.get(); }
    void setCell(std::unique_ptr<NSCell> cell);
    const std::string& stringValue() const { return cell_->stringValue(); }
    void setStringValue(std::string value) { cell_->setStringValue(std::move(value)); }
    NSTextAlignment alignment() const { return alignment_; }
    void setAlignment(NSTextAlignment alignment) { alignment_ = alignment; }
    // A control tracks a click itself; the event goes no further up the chain.
    void mouseDown(const NSEvent&) override {}

  private:
    bool enabled_ = true;
    std::unique_ptr<NSCell> cell_ = std::make_unique<NSCell>();
    NSTextAlignment alignment_ = NSTextAlignment::natural;
};

class NSTextField : public NSControl {
  public:
    explicit NSTextField(CGRect frame = {});
    std::string className() const override { return "NSTextField"; }

    const std::string& placeholderString() const { return placeholder_; }
    void setPlaceholderString(std::string placeholder) { placeholder_ = std::move(placeholder); }
    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    bool isSelectable() const { return selectable_ || editable_; }
    void setSelectable(bool selectable) { selectable_ = selectable; }
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered) { bordered_ = bordered; }
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool draws) { drawsBackground_ = draws; }
    NSTextFieldBezelStyle bezelStyle() const { return bezelStyle_; }
    void setBezelStyle(NSTextFieldBezelStyle style) { bezelStyle_ = style; }
    NSFocusRingType focusRingType() const { return focusRingType_; }
    void setFocusRingType(NSFocusRingType type) { focusRingType_ = type; }
    const NSColor& textColor() const { return textColor_; }
    void setTextColor(NSColor color) { textColor_ = std::move(color); }
    // What the field shows: its text, or the placeholder while the text is empty.
    const std::string& displayedText() const;

    bool acceptsFirstResponder() override { return isEnabled() && isSelectable(); }

  private:
    std::string placeholder_;
    bool editable_ = true;
    bool selectable_ = true;
    bool bordered_ = true;
    bool drawsBackground_ = true;
    NSTextFieldBezelStyle bezelStyle_ = NSTextFieldBezelStyle::square;
    NSFocusRingType focusRingType_ = NSFocusRingType::defaultType;
    NSColor textColor_ = NSColor::labelColor();
};

class NSButton : public NSControl {
  public:
    explicit NSButton(std::string title = {});
    std::string className() const override { return "NSButton"; }
    const std::string& title() const { return stringValue(); }
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
    NSEventModifierFlags keyEquivalentModifierMask() const { return keyEquivalentModifiers_; }
    void setKeyEquivalentModifierMask(NSEventModifierFlags mask) { keyEquivalentModifiers_ = mask; }
    bool hasDestructiveAction() const { return destructive_; }
    void setHasDestructiveAction(bool destructive) { destructive_ = destructive; }
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    void performClick() {
        if (isEnabled() && action_) action_();
    }

  private:
    std::string keyEquivalent_;
    NSEventModifierFlags keyEquivalentModifiers_ = 0;
    bool destructive_ = false;
    std::function<void()> action_;
};

enum class NSBoxType { primary = 0, separator = 2, custom = 4 };
enum class NSTitlePosition { noTitle = 0, atTop = 2 };

class NSBox : public NSView {
  public:
    using NSView::NSView;
    std::string className() const override { return "NSBox"; }
    NSBoxType boxType = NSBoxType::primary;
    NSTitlePosition titlePosition = NSTitlePosition::atTop;
    double borderWidth = 1;
    NSColor borderColor = NSColor::blackColor();
    NSColor fillColor = NSColor::clearColor();
};

enum class NSProgressIndicatorStyle { bar = 0, spinning = 1 };
enum class NSControlSize { regular = 0, small = 1, mini = 2, large = 3 };

class NSProgressIndicator : public NSView {
  public:
    using NSView::NSView;
    std::string className() const override { return "NSProgressIndicator"; }
    NSProgressIndicatorStyle style = NSProgressIndicatorStyle::bar;
    NSControlSize controlSize = NSControlSize::regular;
    bool isAnimating() const { return animating_; }
    void startAnimation() { animating_ = true; }
    void stopAnimation() { animating_ = false; }
    // A spinning indicator of regular size is 32 points square.
    CGSize fittingSize() const override;

  private:
    bool animating_ = false;
};

}  // namespace platform
