// NSWindow: a window of the window system as a model: its frame in global screen coordinates, the screen
// it is on (absent while on none), its style mask, whether it is visible, miniaturised and key, its
// appearance, its view hierarchy (a frame view whose subview is the content view) and its first responder.
// Mouse-down events are hit-tested into the content view; a view that accepts first responder becomes it
// before it gets the event. Key events go to the first responder and on along the responder chain.
// frameRectForContentRect adds the title bar (28 points) of a titled window.
// The frame view answers key-value reads of the theme's values ("roundedCornerRadius" ...) from a
// process-wide table, which tests set (setThemeValues).
// Threading: main thread only.
// Lifetime: owned by its creator, neither copied nor moved (views point back to it); the destructor detaches
// its views and, when it is the key window, the application's key window becomes none.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/appkit/Responder.h"
#include "Platform/appkit/Screen.h"
#include "Platform/appkit/View.h"
#include "Platform/geometry/Geometry.h"

namespace platform {

using NSWindowStyleMask = std::uint64_t;
inline constexpr NSWindowStyleMask NSWindowStyleMaskBorderless = 0;
inline constexpr NSWindowStyleMask NSWindowStyleMaskTitled = 1 << 0;
inline constexpr NSWindowStyleMask NSWindowStyleMaskClosable = 1 << 1;
inline constexpr NSWindowStyleMask NSWindowStyleMaskMiniaturizable = 1 << 2;
inline constexpr NSWindowStyleMask NSWindowStyleMaskResizable = 1 << 3;
inline constexpr NSWindowStyleMask NSWindowStyleMaskFullScreen = 1 << 14;

enum class NSBackingStoreType { buffered = 2 };

inline constexpr double kTitleBarHeight = 28;

class NSWindow : public NSResponder {
  public:
    NSWindow() : NSWindow(CGRect{}) {}
    explicit NSWindow(CGRect frame, std::optional<NSScreen> screen = std::nullopt);
    // The window for a content rectangle, as the platform's initialiser makes it.
    NSWindow(CGRect contentRect, NSWindowStyleMask style, NSBackingStoreType backing, bool defer);
    ~NSWindow() override;
    NSWindow(const NSWindow&) = delete;
    NSWindow& operator=(const NSWindow&) = delete;

    const CGRect& frame() const { return frame_; }
    void setFrame(const CGRect& frame) { frame_ = frame; }
    // Sets the frame as the platform does with its display and animate flags (both recorded).
    void setFrame(const CGRect& frame, bool display, bool animate);
    struct FrameChange {
        CGRect frame;
        bool display;
        bool animate;
    };
    const std::optional<FrameChange>& lastFrameChange() const { return lastFrameChange_; }

    const std::optional<NSScreen>& screen() const { return screen_; }
    void setScreen(std::optional<NSScreen> screen) { screen_ = std::move(screen); }

    NSWindowStyleMask styleMask() const { return styleMask_; }
    void setStyleMask(NSWindowStyleMask mask) { styleMask_ = mask; }
    CGRect frameRectForContentRect(const CGRect& contentRect) const;
    CGRect contentRectForFrameRect(const CGRect& frameRect) const;

    bool isVisible() const { return visible_; }
    bool isMiniaturized() const { return miniaturized_; }
    void miniaturize() {
        miniaturized_ = true;
        visible_ = false;
    }
    void deminiaturize() {
        miniaturized_ = false;
        visible_ = true;
    }
    bool isKeyWindow() const;
    // orderOut: hidden (and no longer key). makeKeyAndOrderFront: shown, key and not miniaturised.
    void orderOut();
    void makeKeyAndOrderFront();
    // Enters or leaves full screen: the style mask's full-screen bit flips, and the frame becomes the
    // screen's frame (entering) or the frame from before (leaving).
    void toggleFullScreen();
    int toggleFullScreenCount() const { return toggleCount_; }

    const std::optional<NSAppearance>& appearance() const { return appearance_; }
    void setAppearance(std::optional<NSAppearance> appearance) { appearance_ = std::move(appearance); }

    // The frame view (the superview of the content view) and the content view.
    const std::shared_ptr<NSView>& frameView() const { return frameView_; }
    std::shared_ptr<NSView> contentView() const { return contentView_; }
    void setContentView(std::shared_ptr<NSView> view);

    NSResponder* firstResponder() const { return firstResponder_; }
    // The platform's rule: the current first responder is asked to resign (a no keeps it and answers no),
    // then `responder` to become (a no leaves the window itself first responder and answers no). Null makes
    // the window first responder. Asking for the current first responder answers yes at once.
    bool makeFirstResponder(NSResponder* responder);
    // Forgets `responder` when it is the first responder (a view leaving the window).
    void forgetResponder(const NSResponder* responder);

    // Delivers an event to this window: mouse-down by hit test, key events to the first responder.
    void sendEvent(const NSEvent& event);

    std::uint64_t windowNumber() const { return number_; }

    // The theme values the frame view answers by key-value coding (process-wide; tests set them).
    static void setThemeValues(std::map<std::string, double> values);

  private:
    CGRect frame_{};
    std::optional<FrameChange> lastFrameChange_;
    std::optional<NSScreen> screen_;
    NSWindowStyleMask styleMask_ = NSWindowStyleMaskBorderless;
    bool visible_ = false;
    bool miniaturized_ = false;
    int toggleCount_ = 0;
    std::optional<CGRect> frameBeforeFullScreen_;
    std::optional<NSAppearance> appearance_;
    std::shared_ptr<NSView> frameView_;
    std::shared_ptr<NSView> contentView_;
    NSResponder* firstResponder_ = this;
    std::uint64_t number_;
};

}  // namespace platform
