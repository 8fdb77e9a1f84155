#include "Common/AppKit/WindowHelpers.h"

#include "Common/AppKit/Appearance.h"
#include "Common/Geometry/RectHelpers.h"
#include "Platform/foundation/notifications/NotificationCenter.h"

using namespace platform;

bool isHidden(const NSWindow& window) {
    return !window.isVisible() && !window.isMiniaturized();
}

void setHidden(NSWindow& window, bool hidden) {
    if (hidden) {
        window.orderOut();
    } else {
        window.makeKeyAndOrderFront();
    }
}

bool isFullScreen(const NSWindow& window) {
    return (window.styleMask() & NSWindowStyleMaskFullScreen) != 0;
}

void setFullScreen(NSWindow& window, bool fullScreen) {
    if (fullScreen != isFullScreen(window)) window.toggleFullScreen();
}

double computeSystemCornerRadius() {
    const NSWindow probe(CGRectMake(0, 0, 100, 100),
                         NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                             NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable,
                         NSBackingStoreType::buffered, false);
    if (const auto frameView = probe.contentView() ? probe.contentView()->superview() : nullptr) {
        for (const char* key : {"roundedCornerRadius", "_cornerRadius"}) {
            if (!frameView->respondsToSelector(key)) continue;
            const auto value = frameView->valueForKey(key);
            if (value && *value > 0) return *value;
        }
    }
    return isLiquidGlassAvailable() ? 16 : 10;
}

double systemCornerRadius() {
    static const double radius = computeSystemCornerRadius();
    return radius;
}

void resizeTo(NSWindow& window, const CGSize& size, bool forContentRect, bool display, bool animate) {
    const CGRect current = window.frame();
    CGRect target = zeroSizeLengthsReplacedWithScreenBoundsMax(CGRect{current.origin, size}, window);
    if (target == current) return;
    // Keep the top edge: a taller frame starts lower by the growth.
    const double height =
        forContentRect ? window.frameRectForContentRect(target).size.height : target.size.height;
    if (height != current.size.height) {
        target.origin.y = CGRectGetMinY(target) - (height - current.size.height);
    } else {
        target.origin.y = CGRectGetMinY(target);
    }
    if (target == current) return;
    if (forContentRect) target = window.frameRectForContentRect(target);
    target = movedInsideScreenBounds(target, window);
    PlistValue::Dictionary userInfo;
    userInfo.emplace(kNewFrameKey, PlistValue(PlistValue::Dictionary{
                                       {"x", PlistValue(target.origin.x)},
                                       {"y", PlistValue(target.origin.y)},
                                       {"width", PlistValue(target.size.width)},
                                       {"height", PlistValue(target.size.height)},
                                   }));
    NotificationCenter::defaultCenter().postSynchronously(
        Notification{kWillResizeToNotification, &window, userInfo});
    window.setFrame(target, display, animate);
}
