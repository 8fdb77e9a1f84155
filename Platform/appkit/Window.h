// NSWindow: a window of the window system as a model: its frame in global screen coordinates and the
// screen it is on (absent while it is on none).
// Threading: main thread only. Lifetime: owned by its creator; holds its screen as a value.
#pragma once

#include <optional>
#include <utility>

#include "Platform/appkit/Screen.h"
#include "Platform/geometry/Geometry.h"

namespace platform {

class NSWindow {
  public:
    NSWindow() = default;
    explicit NSWindow(CGRect frame, std::optional<NSScreen> screen = std::nullopt)
        : frame_(frame), screen_(std::move(screen)) {}

    const CGRect& frame() const { return frame_; }
    void setFrame(const CGRect& frame) { frame_ = frame; }
    const std::optional<NSScreen>& screen() const { return screen_; }
    void setScreen(std::optional<NSScreen> screen) { screen_ = std::move(screen); }

  private:
    CGRect frame_{};
    std::optional<NSScreen> screen_;
};

}  // namespace platform
