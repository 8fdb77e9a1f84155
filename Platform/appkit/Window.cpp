/*
 * Keeps a window's state and routes its events. Construction builds a frame view, puts a content
 * view inside it and then reports the window to the shared application, which also holds which
 * window is key. Mouse-downs are hit-tested from the content view down and may move the first
 * responder, while key events go straight to the first responder. The theme table behind the frame
 * view is one per process, so its values are shared by all windows.
 */
#include "Platform/appkit/Window.h"

#include <atomic>

#include "Platform/appkit/Application.h"

namespace platform {
namespace {

std::map<std::string, double>& themeValues() {
    static std::map<std::string, double> values;
    return values;
}

// The window's frame view: it answers the theme's values by key-value coding.
class ThemeFrame : public NSView {
  public:
    using NSView::NSView;
    std::string className() const override { return "NSThemeFrame"; }
    bool respondsToSelector(const std::string& selector) const override {
        return themeValues().contains(selector);
    }
    std::optional<double> valueForKey(const std::string& key) const override {
        const auto found = themeValues().find(key);
        if (found == themeValues().end()) return std::nullopt;
        return found->second;
    }
};

// Pre-increment makes the first number 1, so 0 is not given to a window.
std::uint64_t nextWindowNumber() {
    static std::atomic<std::uint64_t> number{0};
    return ++number;
}

}  // namespace

// The frame view must exist before setContentView, which adds the content view to it. The
// application is told last, when both views are in place.
NSWindow::NSWindow(CGRect frame, std::optional<NSScreen> screen)
    : frame_(frame), screen_(std::move(screen)), number_(nextWindowNumber()) {
    frameView_ = std::make_shared<ThemeFrame>(CGRect{{0, 0}, frame.size});
    frameView_->setWindow(this);
    setContentView(std::make_shared<NSView>(CGRect{{0, 0}, frame.size}));
    NSApplication::shared().windowCreated(this);
}

// The delegated constructor builds the views at zero size, and the real sizes follow here. The
// style mask has to be set before frameRectForContentRect, which reads it: a titled window with
// 400 × 300 content gets a 400 × 328 frame, while the content view stays 400 × 300.
NSWindow::NSWindow(CGRect contentRect, NSWindowStyleMask style, NSBackingStoreType, bool)
    : NSWindow(CGRect{}) {
    styleMask_ = style;
    frame_ = frameRectForContentRect(contentRect);
    frameView_->setFrame(CGRect{{0, 0}, frame_.size});
    contentView_->setFrame(CGRect{{0, 0}, contentRect.size});
}

NSWindow::~NSWindow() {
    NSApplication::shared().windowDestroyed(this);
    firstResponder_ = nullptr;
    frameView_->setWindow(nullptr);
}

void NSWindow::setFrame(const CGRect& frame, bool display, bool animate) {
    frame_ = frame;
    lastFrameChange_ = FrameChange{frame, display, animate};
}

CGRect NSWindow::frameRectForContentRect(const CGRect& contentRect) const {
    if ((styleMask_ & NSWindowStyleMaskTitled) == 0) return contentRect;
    CGRect frame = contentRect;
    frame.size.height += kTitleBarHeight;
    return frame;
}

CGRect NSWindow::contentRectForFrameRect(const CGRect& frameRect) const {
    if ((styleMask_ & NSWindowStyleMaskTitled) == 0) return frameRect;
    CGRect content = frameRect;
    content.size.height -= kTitleBarHeight;
    return content;
}

bool NSWindow::isKeyWindow() const {
    return NSApplication::shared().keyWindow() == this;
}

// The key window is cleared only when it is this one, so hiding another window leaves the key
// window as it was.
void NSWindow::orderOut() {
    visible_ = false;
    if (isKeyWindow()) NSApplication::shared().setKeyWindow(nullptr);
}

void NSWindow::makeKeyAndOrderFront() {
    visible_ = true;
    miniaturized_ = false;
    NSApplication::shared().setKeyWindow(this);
}

void NSWindow::toggleFullScreen() {
    ++toggleCount_;
    if (styleMask_ & NSWindowStyleMaskFullScreen) {
        styleMask_ &= ~NSWindowStyleMaskFullScreen;
        if (frameBeforeFullScreen_) frame_ = *frameBeforeFullScreen_;
        frameBeforeFullScreen_.reset();
    } else {
        styleMask_ |= NSWindowStyleMaskFullScreen;
        // Saved before the screen's frame replaces it, for the way back. A window without a screen
        // keeps its frame and only the style bit changes.
        frameBeforeFullScreen_ = frame_;
        if (screen_) frame_ = screen_->frame;
    }
}

// A null view leaves the window without content, and sendEvent then drops mouse-downs.
void NSWindow::setContentView(std::shared_ptr<NSView> view) {
    if (contentView_) contentView_->removeFromSuperview();
    contentView_ = std::move(view);
    if (contentView_) frameView_->addSubview(contentView_);
}

bool NSWindow::makeFirstResponder(NSResponder* responder) {
    if (responder == nullptr) responder = this;
    if (responder == firstResponder_) return true;
    if (firstResponder_ != nullptr && !firstResponder_->resignFirstResponder()) return false;
    // The window itself takes the place before the new responder is asked, so a refusal needs no
    // undoing.
    firstResponder_ = this;
    if (responder != this && responder->becomeFirstResponder()) {
        firstResponder_ = responder;
        return true;
    }
    return responder == this;
}

void NSWindow::forgetResponder(const NSResponder* responder) {
    if (firstResponder_ == responder) firstResponder_ = this;
}

void NSWindow::sendEvent(const NSEvent& event) {
    switch (event.type) {
        case NSEventType::leftMouseDown: {
            // The content view's superview is the frame view, whose origin is (0, 0), so a window
            // location can be passed to hitTest unconverted.
            NSView* hit = contentView_ ? contentView_->hitTest(event.locationInWindow) : nullptr;
            if (hit == nullptr) return;
            // The result is not checked: the hit view gets the click even when the old first
            // responder refuses to resign.
            if (hit != firstResponder_ && hit->acceptsFirstResponder()) makeFirstResponder(hit);
            hit->mouseDown(event);
            return;
        }
        case NSEventType::keyDown:
            if (firstResponder_ != nullptr) firstResponder_->keyDown(event);
            return;
        case NSEventType::keyUp:
            if (firstResponder_ != nullptr) firstResponder_->keyUp(event);
            return;
        case NSEventType::flagsChanged:
            if (firstResponder_ != nullptr) firstResponder_->flagsChanged(event);
            return;
        case NSEventType::leftMouseUp:
            return;
    }
}

void NSWindow::setThemeValues(std::map<std::string, double> values) {
    themeValues() = std::move(values);
}

}  // namespace platform
