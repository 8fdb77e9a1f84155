#include "Platform/events/EventMonitors.h"

#include <algorithm>
#include <utility>

#include "Platform/runtime/Runtime.h"

namespace platform::events {

EventMonitors::EventMonitors(std::string displayName, rt::Executor* main)
    : displayName_(std::move(displayName)), main_(main) {}

EventMonitors::~EventMonitors() {
    std::unique_ptr<X11RawEventReader> reader;
    {
        std::lock_guard lock(mutex_);
        reader = std::move(reader_);
        monitors_.clear();
    }
    reader.reset();  // joined outside the lock its sink takes
    alive_.reset();
}

EventMonitors& EventMonitors::shared() {
    static EventMonitors* monitors = new EventMonitors();  // lives as long as the process
    return *monitors;
}

MonitorToken EventMonitors::addLocalMonitor(EventMask mask, LocalHandler handler) {
    if (!handler) return 0;
    std::lock_guard lock(mutex_);
    const MonitorToken token = nextToken_++;
    monitors_.push_back(
        Monitor{token, mask, false, std::make_shared<LocalHandler>(std::move(handler)), nullptr});
    return token;
}

MonitorToken EventMonitors::addGlobalMonitor(EventMask mask, GlobalHandler handler) {
    if (!handler) return 0;
    std::lock_guard lock(mutex_);
    if (!reader_ && readerFailure_.empty()) {
        reader_ = X11RawEventReader::open(
            displayName_, [this](const Event& event) { postGlobal(event); }, &readerFailure_);
    }
    const MonitorToken token = nextToken_++;
    monitors_.push_back(
        Monitor{token, mask, true, nullptr, std::make_shared<GlobalHandler>(std::move(handler))});
    return token;
}

void EventMonitors::removeMonitor(MonitorToken token) {
    std::lock_guard lock(mutex_);
    std::erase_if(monitors_, [token](const Monitor& monitor) { return monitor.token == token; });
}

std::optional<Event> EventMonitors::dispatchLocal(Event event) {
    std::vector<Monitor> snapshot;
    {
        std::lock_guard lock(mutex_);
        snapshot = monitors_;
    }
    std::optional<Event> current = event;
    for (const Monitor& monitor : snapshot) {
        if (!current) break;
        if (monitor.global || !(monitor.mask & eventMask(current->type))) continue;
        current = (*monitor.local)(*current);
    }
    return current;
}

void EventMonitors::postGlobal(const Event& event) {
    std::vector<MonitorToken> tokens;
    {
        std::lock_guard lock(mutex_);
        for (const Monitor& monitor : monitors_) {
            if (monitor.global && (monitor.mask & eventMask(event.type))) tokens.push_back(monitor.token);
        }
    }
    if (tokens.empty()) return;
    rt::Executor& main = main_ ? *main_ : rt::mainExecutor();
    main.post([this, alive = std::weak_ptr<bool>(alive_), tokens = std::move(tokens), event] {
        for (MonitorToken token : tokens) {
            if (!alive.lock()) return;
            if (auto handler = globalHandler(token, event.type)) (*handler)(event);
        }
    });
}

std::shared_ptr<EventMonitors::GlobalHandler> EventMonitors::globalHandler(MonitorToken token,
                                                                           EventType type) const {
    std::lock_guard lock(mutex_);
    for (const Monitor& monitor : monitors_) {
        if (monitor.token == token && (monitor.mask & eventMask(type))) return monitor.handler;
    }
    return nullptr;
}

std::string EventMonitors::globalSourceFailure() const {
    std::lock_guard lock(mutex_);
    return reader_ ? std::string() : readerFailure_.empty() ? "no global monitor yet" : readerFailure_;
}

}  // namespace platform::events
