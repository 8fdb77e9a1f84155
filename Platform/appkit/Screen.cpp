/*
 * Keeps the process-wide screen source in a function-local static, created on first use; screens()
 * calls it anew each time, so no result is cached here.
 */
#include "Platform/appkit/Screen.h"

#include <utility>

#include "Platform/appkit/XRandRScreens.h"

namespace platform {
namespace {

NSScreen::Source& screensSource() {
    static NSScreen::Source source = readXRandRScreensOfDefaultDisplay;
    return source;
}

}  // namespace

std::vector<NSScreen> NSScreen::screens() {
    const auto& source = screensSource();
    return source ? source() : std::vector<NSScreen>{};
}

NSScreen::Source NSScreen::setScreensSource(Source source) {
    return std::exchange(screensSource(), std::move(source));
}

}  // namespace platform
