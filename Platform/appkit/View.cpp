/*
 * Maintains the view tree and what depends on it: layout constraints, hit testing, inherited
 * appearance and the responder chain. A parent owns its subviews, while each view refers back
 * weakly to its superview and by plain pointer to its window. Adding or removing a view updates
 * all of these together, and setWindow carries a window change down the subtree. An activated
 * constraint is stored in the nearest view that contains both its items.
 */
#include "Platform/appkit/View.h"

#include <algorithm>

#include "Platform/appkit/Application.h"
#include "Platform/appkit/Window.h"

namespace platform {
namespace {

// The nearest view that is `a` or `b` or an ancestor of both; null when they share none.
std::shared_ptr<NSView> nearestCommonAncestor(const std::shared_ptr<NSView>& a,
                                              const std::shared_ptr<NSView>& b) {
    // A constraint to a constant has no second item, so the first view holds it itself.
    if (!b) return a;
    for (auto candidate = a; candidate; candidate = candidate->superview()) {
        // isDescendantOf does not count a view as its own descendant, hence the separate
        // comparison with `b`.
        if (b.get() == candidate.get() || b->isDescendantOf(*candidate)) return candidate;
    }
    return nullptr;
}

}  // namespace

void NSLayoutConstraint::activateConstraints(
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    for (const auto& constraint : constraints) constraint->setActive(true);
}

void NSLayoutConstraint::setActive(bool makeActive) {
    // Repeated calls with the same state do nothing, so a constraint is not registered twice.
    if (makeActive == active) return;
    if (!makeActive) {
        // The holder is remembered weakly and may be gone already, in which case there is nothing
        // to remove.
        if (const auto holder = holder_.lock()) holder->removeConstraint(shared_from_this());
        holder_.reset();
        active = false;
        return;
    }
    const auto first = firstItem.lock();
    const auto holder = first ? nearestCommonAncestor(first, secondItem.lock()) : nullptr;
    if (!holder) return;  // items without a common ancestor cannot be tied together
    holder->addConstraint(shared_from_this());
    holder_ = holder;
    active = true;
}

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::constraintEqualToAnchor(const NSLayoutAnchor& other,
                                                                            double constant) const {
    // This only describes the relation; no view holds the constraint until setActive(true).
    auto constraint = std::make_shared<NSLayoutConstraint>();
    constraint->firstItem = item;
    constraint->firstAttribute = attribute;
    constraint->secondItem = other.item;
    constraint->secondAttribute = other.attribute;
    constraint->constant = constant;
    return constraint;
}

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::constraintEqualToConstant(double constant) const {
    auto constraint = std::make_shared<NSLayoutConstraint>();
    constraint->firstItem = item;
    constraint->firstAttribute = attribute;
    constraint->constant = constant;
    return constraint;
}

NSView::~NSView() {
    // The window is told of the view's end so that it does not go on referring to it as a
    // responder.
    if (window_ != nullptr) window_->forgetResponder(this);
}

void NSView::setWantsLayer(bool wants) {
    if (wants && !layer_) layer_.emplace();
    if (!wants) layer_.reset();
}

// The nearest setting wins: the view's own, then those of its superviews upwards, then the
// window's, and finally the application's.
NSAppearance NSView::effectiveAppearance() const {
    if (appearance_) return *appearance_;
    if (const auto parent = superview()) return parent->effectiveAppearance();
    if (window_ != nullptr && window_->appearance()) return *window_->appearance();
    return NSApplication::shared().effectiveAppearance();
}

// Sets only the upward links; addSubview, the caller, puts the view into subviews_. The old parent
// is left first so that the view is never listed in two places.
void NSView::attach(const std::shared_ptr<NSView>& view) {
    if (!view || view.get() == this) return;
    view->removeFromSuperview();
    view->superview_ = weak_from_this();
    view->setWindow(window_);
}

void NSView::addSubview(const std::shared_ptr<NSView>& view) {
    addSubview(view, NSWindowOrderingMode::above, nullptr);
}

void NSView::addSubview(const std::shared_ptr<NSView>& view, NSWindowOrderingMode place,
                        const std::shared_ptr<NSView>& relativeTo) {
    // Refusing a view that contains this one keeps the tree free of cycles, which the upward walks
    // rely on to end.
    if (!view || view.get() == this || place == NSWindowOrderingMode::out || isDescendantOf(*view)) return;
    const auto keep = view;  // removing it from its current superview must not end it
    attach(keep);
    // Searched only after attach, which may have erased the view from this same list and so
    // invalidated iterators. With A, B, C in the list, above A inserts at index 1; a null or
    // unlisted `relativeTo` means the very end for above and the start for below.
    auto at = std::find(subviews_.begin(), subviews_.end(), relativeTo);
    if (at == subviews_.end()) {
        at = place == NSWindowOrderingMode::above ? subviews_.end() : subviews_.begin();
    } else if (place == NSWindowOrderingMode::above) {
        ++at;
    }
    subviews_.insert(at, keep);
}

void NSView::removeFromSuperview() {
    const auto parent = superview();
    if (!parent) return;
    // The window is cleared first, so the whole subtree is forgotten as responders before the view
    // leaves the tree.
    setWindow(nullptr);
    superview_.reset();
    const auto self = shared_from_this();  // the parent's reference may be the last
    std::erase(parent->subviews_, self);
}

bool NSView::isDescendantOf(const NSView& view) const {
    for (auto parent = superview(); parent; parent = parent->superview()) {
        if (parent.get() == &view) return true;
    }
    return false;
}

void NSView::addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
    if (std::find(constraints_.begin(), constraints_.end(), constraint) == constraints_.end()) {
        constraints_.push_back(constraint);
    }
}

void NSView::removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint) {
    std::erase_if(constraints_, [&](const auto& held) { return held.get() == constraint.get(); });
}

// The point is in the superview's coordinates. With a frame origin of (10, 20), the point (15, 50)
// becomes (5, 30) for the subviews. A hidden view, or a point outside the frame, rules out the
// whole subtree.
NSView* NSView::hitTest(const CGPoint& point) {
    if (hidden_ || !CGRectContainsPoint(frame_, point)) return nullptr;
    const CGPoint local{point.x - frame_.origin.x, point.y - frame_.origin.y};
    // Later subviews lie in front, so walking backwards finds the frontmost hit.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        if (NSView* hit = (*it)->hitTest(local)) return hit;
    }
    return this;
}

NSResponder* NSView::nextResponder() const {
    if (const auto parent = superview()) {
        // The window's frame view passes on to the window.
        return parent.get();
    }
    return window_;
}

bool NSView::respondsToSelector(const std::string&) const {
    return false;
}

std::optional<double> NSView::valueForKey(const std::string&) const {
    return std::nullopt;
}

void NSView::setWindow(NSWindow* window) {
    // Stopping here also skips the subviews, which relies on a subtree sharing one window.
    if (window_ == window) return;
    // The old window must be told while window_ still points to it.
    if (window_ != nullptr) window_->forgetResponder(this);
    window_ = window;
    for (const auto& view : subviews_) view->setWindow(window);
}

}  // namespace platform
