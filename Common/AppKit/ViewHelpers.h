// View helpers: adding a subview tied to its superview by Auto Layout (centred, filling, or left to the
// caller; or with edge insets), wrapping a view in a container with insets, a loading overlay, and finding
// a subview by class name.
// Threading: main thread only.
// Lifetime: subviews are owned by the views they are added to; the answered constraints are shared with
// the views that hold them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/appkit/View.h"

// How a subview is tied to its superview.
enum class ConstraintMode { center, fill, promise };

struct NSEdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
};

using Constraints = std::vector<std::shared_ptr<platform::NSLayoutConstraint>>;

// Adds `subview`, turns off its autoresizing-mask translation, activates the mode's constraints together
// and answers them: center ties the centres (x, then y), fill the top, bottom, left and right anchors (in
// that order), promise none.
Constraints addSubview(platform::NSView& view, const std::shared_ptr<platform::NSView>& subview,
                       ConstraintMode mode);
// The same, with the subview placed above or below `relativeTo` (null: all subviews).
void addSubview(platform::NSView& view, const std::shared_ptr<platform::NSView>& subview,
                platform::NSWindowOrderingMode place, const std::shared_ptr<platform::NSView>& relativeTo,
                ConstraintMode mode);
// Adds `subview` inset from the view's left, top, right and bottom edges (left and right, never leading and
// trailing, so right-to-left layouts keep the insets where they are); the four constraints are activated
// one by one.
void addSubview(platform::NSView& view, const std::shared_ptr<platform::NSView>& subview,
                const NSEdgeInsets& insets);
// A new plain view at the view's frame origin, grown by the insets, holding the view with those insets.
std::shared_ptr<platform::NSView> containerizedWithEdgeInsets(const std::shared_ptr<platform::NSView>& view,
                                                              const NSEdgeInsets& insets);
// Adds and answers the loading overlay: a borderless box filled with the window background colour over the
// view's bounds, resizing with it, with a spinning progress indicator of regular size centred and started.
std::shared_ptr<platform::NSView> addLoadingSubview(platform::NSView& view);
// The first subview whose class name is `className`: the direct subviews in order first, then each one's
// subtree in order (so a deep match under an earlier subview wins over a shallow one under a later
// subview); null when none matches.
std::shared_ptr<platform::NSView> firstSubviewOfClass(const platform::NSView& view,
                                                      const std::string& className);
