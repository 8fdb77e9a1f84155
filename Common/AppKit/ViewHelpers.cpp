#include "Common/AppKit/ViewHelpers.h"

#include "Platform/appkit/Controls.h"

using namespace platform;

namespace {

Constraints constraintsFor(NSView& view, NSView& subview, ConstraintMode mode) {
    switch (mode) {
        case ConstraintMode::center:
            return {subview.centerXAnchor().constraintEqualToAnchor(view.centerXAnchor()),
                    subview.centerYAnchor().constraintEqualToAnchor(view.centerYAnchor())};
        case ConstraintMode::fill:
            return {subview.topAnchor().constraintEqualToAnchor(view.topAnchor()),
                    subview.bottomAnchor().constraintEqualToAnchor(view.bottomAnchor()),
                    subview.leftAnchor().constraintEqualToAnchor(view.leftAnchor()),
                    subview.rightAnchor().constraintEqualToAnchor(view.rightAnchor())};
        case ConstraintMode::promise:
            break;
    }
    return {};
}

Constraints tie(NSView& view, NSView& subview, ConstraintMode mode) {
    subview.setTranslatesAutoresizingMaskIntoConstraints(false);
    auto constraints = constraintsFor(view, subview, mode);
    NSLayoutConstraint::activateConstraints(constraints);
    return constraints;
}

}  // namespace

Constraints addSubview(NSView& view, const std::shared_ptr<NSView>& subview, ConstraintMode mode) {
    view.addSubview(subview);
    return tie(view, *subview, mode);
}

void addSubview(NSView& view, const std::shared_ptr<NSView>& subview, NSWindowOrderingMode place,
                const std::shared_ptr<NSView>& relativeTo, ConstraintMode mode) {
    view.addSubview(subview, place, relativeTo);
    tie(view, *subview, mode);
}

void addSubview(NSView& view, const std::shared_ptr<NSView>& subview, const NSEdgeInsets& insets) {
    view.addSubview(subview);
    subview->setTranslatesAutoresizingMaskIntoConstraints(false);
    subview->leftAnchor().constraintEqualToAnchor(view.leftAnchor(), insets.left)->setActive(true);
    subview->topAnchor().constraintEqualToAnchor(view.topAnchor(), insets.top)->setActive(true);
    subview->rightAnchor().constraintEqualToAnchor(view.rightAnchor(), -insets.right)->setActive(true);
    subview->bottomAnchor().constraintEqualToAnchor(view.bottomAnchor(), -insets.bottom)->setActive(true);
}

std::shared_ptr<NSView> containerizedWithEdgeInsets(const std::shared_ptr<NSView>& view,
                                                    const NSEdgeInsets& insets) {
    const CGRect frame = view->frame();
    auto container = std::make_shared<NSView>(CGRectMake(frame.origin.x, frame.origin.y,
                                                         frame.size.width + insets.left + insets.right,
                                                         frame.size.height + insets.top + insets.bottom));
    addSubview(*container, view, insets);
    return container;
}

std::shared_ptr<NSView> addLoadingSubview(NSView& view) {
    auto box = std::make_shared<NSBox>(view.bounds());
    box->boxType = NSBoxType::custom;
    box->titlePosition = NSTitlePosition::noTitle;
    box->borderWidth = 0;
    box->borderColor = NSColor::clearColor();
    box->fillColor = NSColor::windowBackgroundColor();
    auto spinner = std::make_shared<NSProgressIndicator>();
    spinner->style = NSProgressIndicatorStyle::spinning;
    spinner->controlSize = NSControlSize::regular;
    addSubview(*box, spinner, ConstraintMode::center);
    spinner->startAnimation();
    box->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    view.addSubview(box);
    return box;
}

std::shared_ptr<NSView> firstSubviewOfClass(const NSView& view, const std::string& className) {
    for (const auto& subview : view.subviews()) {
        if (subview->className() == className) return subview;
    }
    for (const auto& subview : view.subviews()) {
        if (auto found = firstSubviewOfClass(*subview, className)) return found;
    }
    return nullptr;
}
