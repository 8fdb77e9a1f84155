#include "Platform/appkit/XRandRScreens.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "Platform/foundation/UUID.h"

namespace platform {
namespace {

constexpr unsigned long kMaxEdidBytes = 32768;

struct Output {
    RROutput id;
    std::string name;
    CGRect xFrame;  // X coordinates, top-left origin
    std::vector<std::uint8_t> identity;
};

std::vector<std::uint8_t> readEdid(Display* display, RROutput output) {
    const Atom edidAtom = XInternAtom(display, "EDID", True);
    if (edidAtom == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::uint8_t> edid;
    if (XRRGetOutputProperty(display, output, edidAtom, 0, kMaxEdidBytes / 4, False, False, AnyPropertyType,
                             &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 8) {
        edid.assign(data, data + count);
    }
    if (data != nullptr) XFree(data);
    return edid;
}

// A stable identifier from identifying bytes: two 64-bit FNV-1a hashes with different offsets, marked as a
// name-based UUID.
UUID derivedUUID(const std::vector<std::uint8_t>& bytes) {
    auto fnv = [&bytes](std::uint64_t hash) {
        for (const auto byte : bytes) {
            hash ^= byte;
            hash *= 1099511628211ull;
        }
        return hash;
    };
    const std::uint64_t high = fnv(14695981039346656037ull);
    const std::uint64_t low = fnv(high ^ 0x9E3779B97F4A7C15ull);
    UUID::Bytes uuid{};
    for (int i = 0; i < 8; ++i) {
        uuid[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
        uuid[8 + i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
    }
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x50);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
    return UUID(uuid);
}

std::optional<CGRect> workArea(Display* display, Window root) {
    const Atom atom = XInternAtom(display, "_NET_WORKAREA", True);
    if (atom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<CGRect> area;
    if (XGetWindowProperty(display, root, atom, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 32 && count >= 4) {
        const auto* values = reinterpret_cast<const long*>(data);
        area = CGRectMake(double(values[0]), double(values[1]), double(values[2]), double(values[3]));
    }
    if (data != nullptr) XFree(data);
    return area;
}

std::vector<Output> readOutputs(Display* display, Window root) {
    std::vector<Output> outputs;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (resources == nullptr) return outputs;
    const RROutput primary = XRRGetOutputPrimary(display, root);
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (info == nullptr) continue;
        if (info->connection == RR_Connected && info->crtc != None) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, info->crtc)) {
                if (crtc->width > 0 && crtc->height > 0) {
                    Output output{resources->outputs[i],
                                  std::string(info->name, info->nameLen),
                                  CGRectMake(crtc->x, crtc->y, crtc->width, crtc->height),
                                  {}};
                    output.identity = readEdid(display, output.id);
                    if (output.identity.empty())
                        output.identity.assign(output.name.begin(), output.name.end());
                    if (output.id == primary) {
                        outputs.insert(outputs.begin(), std::move(output));
                    } else {
                        outputs.push_back(std::move(output));
                    }
                }
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return outputs;
}

}  // namespace

std::vector<NSScreen> readXRandRScreens(const std::string& displayName) {
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) return {};
    std::vector<NSScreen> screens;
    int eventBase = 0, errorBase = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
        const Window root = DefaultRootWindow(display);
        const auto outputs = readOutputs(display, root);
        const auto area = workArea(display, root);
        if (!outputs.empty()) {
            const double primaryBottom = CGRectGetMaxY(outputs.front().xFrame);
            auto toGlobal = [primaryBottom](const CGRect& x) {
                return CGRectMake(x.origin.x, primaryBottom - x.origin.y - x.size.height, x.size.width,
                                  x.size.height);
            };
            for (const auto& output : outputs) {
                NSScreen screen;
                screen.frame = toGlobal(output.xFrame);
                CGRect visible = output.xFrame;
                if (area) {
                    const CGRect common = CGRectIntersection(output.xFrame, *area);
                    if (!CGRectIsEmpty(common)) visible = common;
                }
                screen.visibleFrame = toGlobal(visible);
                screen.deviceDescription[kScreenNumberKey] =
                    static_cast<std::int64_t>(output.id & 0xFFFFFFFFu);
                screen.localizedName = output.name;
                screen.displayUUID = derivedUUID(output.identity).uuidString();
                screens.push_back(std::move(screen));
            }
        }
    }
    XCloseDisplay(display);
    return screens;
}

std::vector<NSScreen> readXRandRScreensOfDefaultDisplay() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return {};
    return readXRandRScreens(name);
}

}  // namespace platform
