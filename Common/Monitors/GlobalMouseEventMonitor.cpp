#include "Common/Monitors/GlobalMouseEventMonitor.h"

#include <utility>

using platform::events::Event;
using platform::events::EventMask;
using platform::events::MonitorToken;

GlobalMouseEventMonitor::GlobalMouseEventMonitor(EventMask mask, Handler handler,
                                                 platform::events::EventMonitors& monitors)
    : GlobalMouseEventMonitor(mask, mask, std::move(handler), monitors) {}

GlobalMouseEventMonitor::GlobalMouseEventMonitor(EventMask localMask, EventMask globalMask, Handler handler,
                                                 platform::events::EventMonitors& monitors)
    : monitors_(monitors) {
    auto shared = std::make_shared<Handler>(std::move(handler));
    // The local monitor hands the event on unchanged.
    const MonitorToken local = monitors_.addLocalMonitor(localMask, [shared](const Event& event) {
        if (*shared) (*shared)(event);
        return std::optional<Event>(event);
    });
    const MonitorToken global = monitors_.addGlobalMonitor(globalMask, [shared](const Event& event) {
        if (*shared) (*shared)(event);
    });
    if (local != 0) localToken_ = local;
    if (global != 0) globalToken_ = global;
}

GlobalMouseEventMonitor::~GlobalMouseEventMonitor() {
    if (localToken_) monitors_.removeMonitor(*localToken_);
    if (globalToken_) monitors_.removeMonitor(*globalToken_);
}
