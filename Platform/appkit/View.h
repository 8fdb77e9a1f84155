// NSView: a view of the window system as a model: frame (in the superview's coordinates, bottom-left
// origin), hidden flag, subviews in back-to-front order, layer properties, tooltip, appearance, Auto Layout
// constraints kept as data (who is tied to whom, how, with which constant, whether active) and the
// autoresizing settings. A view is a link of the responder chain (its next responder is its superview, or
// its window for a window's content view) and can be hit-tested for a point.
// Subclasses name themselves through className() as the platform's run-time class name would.
// Threading: main thread only.
// Lifetime: views are shared (std::make_shared); a superview owns its subviews, a subview holds its
// superview weakly, and a window owns its frame view. A view knows its window by a pointer that the window
// clears when it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/appkit/Color.h"
#include "Platform/appkit/Responder.h"
#include "Platform/geometry/Geometry.h"

namespace platform {

class NSView;
class NSWindow;

enum class NSLayoutAttribute {
    left = 1,
    right,
    top,
    bottom,
    leading,
    trailing,
    width,
    height,
    centerX,
    centerY
};
enum class NSLayoutRelation { lessThanOrEqual = -1, equal = 0, greaterThanOrEqual = 1 };

// One constraint: firstItem.firstAttribute (relation) secondItem.secondAttribute × multiplier + constant.
struct NSLayoutConstraint : std::enable_shared_from_this<NSLayoutConstraint> {
    std::weak_ptr<NSView> firstItem;
    NSLayoutAttribute firstAttribute = NSLayoutAttribute::left;
    NSLayoutRelation relation = NSLayoutRelation::equal;
    std::weak_ptr<NSView> secondItem;  // empty for a constant (width, height)
    std::optional<NSLayoutAttribute> secondAttribute;
    double multiplier = 1;
    double constant = 0;
    bool active = false;

    // Activates all of them together: each is added to the nearest common ancestor of its items (items
    // without one stay inactive). Constraints are made shared (the anchors make them so).
    static void activateConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
    void setActive(bool active);

  private:
    std::weak_ptr<NSView> holder_;
};

// An anchor of a view's attribute, from which constraints are made (inactive).
struct NSLayoutAnchor {
    std::weak_ptr<NSView> item;
    NSLayoutAttribute attribute;

    std::shared_ptr<NSLayoutConstraint> constraintEqualToAnchor(const NSLayoutAnchor& other,
                                                                double constant = 0) const;
    // For width and height anchors: equal to a constant.
    std::shared_ptr<NSLayoutConstraint> constraintEqualToConstant(double constant) const;
};

// The view's backing layer (when it wants one): resolved colours, border and corner radius.
struct CALayer {
    std::optional<NSColor> backgroundColor;
    double borderWidth = 0;
    std::optional<NSColor> borderColor;
    double cornerRadius = 0;
};

enum class NSWindowOrderingMode { below = -1, out = 0, above = 1 };

// Autoresizing mask bits.
inline constexpr std::uint32_t NSViewWidthSizable = 2;
inline constexpr std::uint32_t NSViewHeightSizable = 16;

class NSView : public NSResponder, public std::enable_shared_from_this<NSView> {
  public:
    explicit NSView(CGRect frame = {}) : frame_(frame) {}
    ~NSView() override;
    NSView(const NSView&) = delete;
    NSView& operator=(const NSView&) = delete;

    virtual std::string className() const { return "NSView"; }

    const CGRect& frame() const { return frame_; }
    void setFrame(const CGRect& frame) { frame_ = frame; }
    void setFrameSize(const CGSize& size) { frame_.size = size; }
    CGRect bounds() const { return CGRect{{0, 0}, frame_.size}; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    const std::string& toolTip() const { return toolTip_; }
    void setToolTip(std::string toolTip) { toolTip_ = std::move(toolTip); }

    // Layer backing; the layer exists while the view wants one.
    bool wantsLayer() const { return layer_.has_value(); }
    void setWantsLayer(bool wants);
    CALayer* layer() { return layer_ ? &*layer_ : nullptr; }
    const CALayer* layer() const { return layer_ ? &*layer_ : nullptr; }

    // The view's own appearance, else its superview's, its window's, and finally the application's.
    const std::optional<NSAppearance>& appearance() const { return appearance_; }
    void setAppearance(std::optional<NSAppearance> appearance) { appearance_ = std::move(appearance); }
    NSAppearance effectiveAppearance() const;

    // The view hierarchy.
    const std::vector<std::shared_ptr<NSView>>& subviews() const { return subviews_; }
    std::shared_ptr<NSView> superview() const { return superview_.lock(); }
    NSWindow* window() const { return window_; }
    void addSubview(const std::shared_ptr<NSView>& view);
    // Adds `view` above or below `relativeTo` (or above or below all subviews when it is null or no
    // subview); `out` adds nothing.
    void addSubview(const std::shared_ptr<NSView>& view, NSWindowOrderingMode place,
                    const std::shared_ptr<NSView>& relativeTo);
    void removeFromSuperview();
    bool isDescendantOf(const NSView& view) const;

    // Auto Layout.
    bool translatesAutoresizingMaskIntoConstraints() const { return translatesMask_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates) { translatesMask_ = translates; }
    std::uint32_t autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(std::uint32_t mask) { autoresizingMask_ = mask; }
    // The active constraints held by this view, in the order they were activated.
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints() const { return constraints_; }
    void addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
    void removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
    NSLayoutAnchor anchor(NSLayoutAttribute attribute) { return NSLayoutAnchor{weak_from_this(), attribute}; }
    NSLayoutAnchor leftAnchor() { return anchor(NSLayoutAttribute::left); }
    NSLayoutAnchor rightAnchor() { return anchor(NSLayoutAttribute::right); }
    NSLayoutAnchor topAnchor() { return anchor(NSLayoutAttribute::top); }
    NSLayoutAnchor bottomAnchor() { return anchor(NSLayoutAttribute::bottom); }
    NSLayoutAnchor leadingAnchor() { return anchor(NSLayoutAttribute::leading); }
    NSLayoutAnchor trailingAnchor() { return anchor(NSLayoutAttribute::trailing); }
    NSLayoutAnchor widthAnchor() { return anchor(NSLayoutAttribute::width); }
    NSLayoutAnchor heightAnchor() { return anchor(NSLayoutAttribute::height); }
    NSLayoutAnchor centerXAnchor() { return anchor(NSLayoutAttribute::centerX); }
    NSLayoutAnchor centerYAnchor() { return anchor(NSLayoutAttribute::centerY); }
    // The size the view needs: its frame's size unless a subclass knows better.
    virtual CGSize fittingSize() const { return frame_.size; }

    // The deepest visible view under `point` (in the superview's coordinates), or null.
    NSView* hitTest(const CGPoint& point);

    NSResponder* nextResponder() const override;

    // The window system's key-value reading: whether the view answers `key`, and its value as a number.
    virtual bool respondsToSelector(const std::string& selector) const;
    virtual std::optional<double> valueForKey(const std::string& key) const;

    // Internal: set by the window and by addSubview.
    void setWindow(NSWindow* window);

  private:
    void attach(const std::shared_ptr<NSView>& view);

    CGRect frame_;
    bool hidden_ = false;
    std::string toolTip_;
    std::optional<CALayer> layer_;
    std::optional<NSAppearance> appearance_;
    std::vector<std::shared_ptr<NSView>> subviews_;
    std::weak_ptr<NSView> superview_;
    NSWindow* window_ = nullptr;
    bool translatesMask_ = true;
    std::uint32_t autoresizingMask_ = 0;
    std::vector<std::shared_ptr<NSLayoutConstraint>> constraints_;
};

}  // namespace platform
