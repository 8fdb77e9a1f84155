// GlobalMouseEventMonitor: passes window-system events of chosen types to one handler, both those sent to
// this application (a local monitor, which never swallows or replaces them: each goes on to its
// destination) and those sent to other applications (a global monitor), for as long as the object lives.
// Despite its name it takes any event-type mask.
// Threading: create and destroy on the main thread; the handler is main-thread code and is called there.
// Lifetime: owned by its creator. Both monitors hold the handler until they are removed; the destructor
// removes the local and then the global monitor, after which the handler is not called (a global event
// already queued for the main thread finds no monitor).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Platform/events/EventMonitors.h"

class GlobalMouseEventMonitor {
  public:
    using Handler = std::function<void(const platform::events::Event&)>;

    // The same mask for both monitors.
    GlobalMouseEventMonitor(
        platform::events::EventMask mask, Handler handler,
        platform::events::EventMonitors& monitors = platform::events::EventMonitors::shared());
    GlobalMouseEventMonitor(
        platform::events::EventMask localMask, platform::events::EventMask globalMask, Handler handler,
        platform::events::EventMonitors& monitors = platform::events::EventMonitors::shared());
    ~GlobalMouseEventMonitor();
    GlobalMouseEventMonitor(const GlobalMouseEventMonitor&) = delete;
    GlobalMouseEventMonitor& operator=(const GlobalMouseEventMonitor&) = delete;

    // Absent where the window system refused that monitor; the other one still works.
    std::optional<platform::events::MonitorToken> localToken() const { return localToken_; }
    std::optional<platform::events::MonitorToken> globalToken() const { return globalToken_; }

  private:
    platform::events::EventMonitors& monitors_;
    std::optional<platform::events::MonitorToken> localToken_;
    std::optional<platform::events::MonitorToken> globalToken_;
};
