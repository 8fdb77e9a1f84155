#include "Platform/display/DisplayRefresh.h"

// Xlib's macros (None, Bool, Status ...) come last.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace platform::display {
namespace {

std::optional<double> rateOf(const XRRModeInfo& mode) {
    double lines = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan) lines *= 2;
    if (mode.modeFlags & RR_Interlace) lines /= 2;
    if (mode.dotClock == 0 || mode.hTotal == 0 || lines <= 0) return std::nullopt;
    return static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * lines);
}

std::optional<double> crtcRate(Display* display, XRRScreenResources* resources, RRCrtc crtc) {
    XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources, crtc);
    if (!info) return std::nullopt;
    std::optional<double> rate;
    for (int i = 0; info->mode != 0 && i < resources->nmode; ++i) {
        if (resources->modes[i].id == info->mode) rate = rateOf(resources->modes[i]);
    }
    XRRFreeCrtcInfo(info);
    return rate;
}

}  // namespace

std::optional<double> currentModeRefreshRate(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return std::nullopt;
    std::optional<double> rate;
    int eventBase = 0;
    int errorBase = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
        const Window root = DefaultRootWindow(display);
        if (XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root)) {
            if (const RROutput primary = XRRGetOutputPrimary(display, root)) {
                if (XRROutputInfo* output = XRRGetOutputInfo(display, resources, primary)) {
                    if (output->crtc) rate = crtcRate(display, resources, output->crtc);
                    XRRFreeOutputInfo(output);
                }
            }
            for (int i = 0; !rate && i < resources->ncrtc; ++i)
                rate = crtcRate(display, resources, resources->crtcs[i]);
            XRRFreeScreenResources(resources);
        }
    }
    XCloseDisplay(display);
    return rate;
}

double activeDisplaysRefreshRate(const std::string& displayName) {
    return currentModeRefreshRate(displayName).value_or(kDefaultRefreshRate);
}

}  // namespace platform::display
