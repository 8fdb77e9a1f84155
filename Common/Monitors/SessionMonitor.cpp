#include "Common/Monitors/SessionMonitor.h"

#include <utility>

#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/Spawn.h"

using platform::PlistValue;

SessionMonitor::SessionMonitor(Private, platform::session::SessionSource& source)
    : source_(source), pool_(rt::poolExecutor()) {}

std::shared_ptr<SessionMonitor> SessionMonitor::create(platform::session::SessionSource& source) {
    return std::make_shared<SessionMonitor>(Private{}, source);
}

SessionMonitor::~SessionMonitor() {
    // Ends the observations and cancels the timer; an event already delivered holds the monitor, so none
    // can be in flight here.
    started_.reset();
}

SessionMonitor::SessionState SessionMonitor::sessionState(const std::optional<PlistValue>& dictionary) {
    const PlistValue::Dictionary* entries = dictionary ? dictionary->asDictionary() : nullptr;
    if (!entries) return SessionState::unknown;
    const auto console = entries->find(platform::session::kSessionOnConsoleKey);
    if (console == entries->end() || !console->second.asBool()) return SessionState::unknown;
    const auto locked = entries->find(platform::session::kSessionScreenIsLockedKey);
    const bool isLocked = locked != entries->end() && locked->second.asBool() && *locked->second.asBool();
    return *console->second.asBool() && !isLocked ? SessionState::active : SessionState::inactive;
}

rt::Task<void> SessionMonitor::start(Callback callback) {
    co_await rt::hopTo(executor_);
    if (started_) throw Error(Error::invalidState{"started"});

    // The workspace's notices are taken on the posting thread and handed on as tasks at once.
    platform::NotificationCenter& workspace = source_.workspaceCenter();
    std::vector<platform::Cancellable> observers;
    const std::pair<const char*, EventKind> notices[] = {
        {platform::session::kWorkspaceSessionDidBecomeActiveNotification, EventKind::becameActive},
        {platform::session::kWorkspaceSessionDidResignActiveNotification, EventKind::resignedActive},
        {platform::session::kWorkspaceWillPowerOffNotification, EventKind::willPowerOff},
    };
    for (const auto& [name, kind] : notices) {
        observers.push_back(
            workspace.addObserver(name, rt::InlineExecutor::shared(),
                                  [start = eventStarter(kind)](const platform::Notification&) { start(); }));
    }

    auto timer = std::make_unique<rt::DispatchTimerSource>(pool_);
    timer->setEventHandler(eventStarter(EventKind::pollTick));
    timer->schedule(rt::currentClock().now(), kPollInterval);  // first tick at once
    timer->resume();

    started_.emplace();
    started_->callback = std::move(callback);
    started_->workspaceObservers = std::move(observers);
    started_->timer = std::move(timer);
}

rt::Task<void> SessionMonitor::stop() {
    co_await rt::hopTo(executor_);
    if (!started_) throw Error(Error::invalidState{"stopped"});
    started_.reset();
}

std::function<void()> SessionMonitor::eventStarter(EventKind kind) {
    return [weak = weak_from_this(), kind] {
        if (auto self = weak.lock()) {
            // Started from the pool, so the task's end, which may drop the monitor's last reference, never
            // runs inside one of the monitor's own jobs.
            rt::Executor& pool = self->pool_;
            rt::spawn(pool, handleEvent(std::move(self), kind), "SessionMonitor event");
        }
    };
}

rt::Task<void> SessionMonitor::handleEvent(std::shared_ptr<SessionMonitor> self, EventKind kind) {
    co_await rt::hopTo(self->executor_);
    SessionState state = SessionState::unknown;
    switch (kind) {
        case EventKind::becameActive:
            state = SessionState::active;
            break;
        case EventKind::resignedActive:
            state = SessionState::inactive;
            break;
        case EventKind::willPowerOff:
            state = SessionState::loggingOut;
            break;
        case EventKind::pollTick:
            // The poll alone keeps the last state seen, also after a stop; the notices never touch it.
            state = self->sessionState();
            if (state == self->lastSeenSessionState_) co_return;
            self->lastSeenSessionState_ = state;
            break;
    }
    if (!self->started_) co_return;
    Callback callback = self->started_->callback;
    if (callback) callback(state);
}
