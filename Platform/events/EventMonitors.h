// EventMonitors: the window system's event monitors. A local monitor sees the events sent to this
// application (dispatchLocal(), this application's event dispatch, runs them in the order they were added,
// each may pass, replace or swallow the event); a global monitor sees the events sent to other applications:
// on X11 the pointer's raw motion and button events of the whole display (XInput2), read on a thread of the
// monitors' own once the first global monitor is added, or events a test hands to postGlobal().
// Threading: add and remove monitors on any thread; dispatchLocal() runs on the caller's thread, which is
// the main thread in an application. Global monitors are called on the main executor, one event at a time,
// in arrival order; an event is not handed to a monitor removed before its turn came.
// Lifetime: shared() lives as long as the process. An instance of a test's own ends its X11 reader (thread
// joined, connection closed) in its destructor; deliveries already posted to the main executor find no
// monitor then and do nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/events/Event.h"
#include "Platform/events/X11RawEventReader.h"
#include "Platform/runtime/Executor.h"

namespace platform::events {

using MonitorToken = std::uint64_t;  // 0: no monitor

class EventMonitors {
  public:
    // Answers the event to pass on (the same, another one) or nothing to swallow it.
    using LocalHandler = std::function<std::optional<Event>(const Event&)>;
    using GlobalHandler = std::function<void(const Event&)>;

    // `displayName`: the X display global monitors watch (empty: $DISPLAY). `main` null: the main executor
    // of the runtime current when each event is delivered (so shared() follows whichever runtime is in
    // force).
    explicit EventMonitors(std::string displayName = "", rt::Executor* main = nullptr);
    ~EventMonitors();
    EventMonitors(const EventMonitors&) = delete;
    EventMonitors& operator=(const EventMonitors&) = delete;

    static EventMonitors& shared();

    MonitorToken addLocalMonitor(EventMask mask, LocalHandler handler);
    MonitorToken addGlobalMonitor(EventMask mask, GlobalHandler handler);
    void removeMonitor(MonitorToken token);

    // Runs the local monitors whose mask has the event's type; what the last one answers reaches the
    // event's destination (nothing when one swallowed it).
    std::optional<Event> dispatchLocal(Event event);
    // Hands an event of another application to the global monitors.
    void postGlobal(const Event& event);

    // Whether global events come from the X display (XInput2 raw events); empty when not, with the reason.
    std::string globalSourceFailure() const;

  private:
    struct Monitor {
        MonitorToken token;
        EventMask mask;
        bool global;
        std::shared_ptr<LocalHandler> local;
        std::shared_ptr<GlobalHandler> handler;
    };
    std::shared_ptr<GlobalHandler> globalHandler(MonitorToken token, EventType type) const;

    const std::string displayName_;
    rt::Executor* const main_;  // null: the current runtime's
    mutable std::mutex mutex_;
    std::vector<Monitor> monitors_;              // guarded by mutex_
    MonitorToken nextToken_ = 1;                 // guarded by mutex_
    std::unique_ptr<X11RawEventReader> reader_;  // made with the first global monitor, guarded by mutex_
    std::string readerFailure_;                  // guarded by mutex_
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace platform::events
