#include "Common/Monitors/SessionMonitor.h"

#include <utility>

using platform::PlistValue;

SessionMonitor::SessionMonitor(Private, platform::session::SessionSource& source)
    : MonitorCore("SessionMonitor"), source_(source) {}

std::shared_ptr<SessionMonitor> SessionMonitor::create(platform::session::SessionSource& source) {
    return std::make_shared<SessionMonitor>(Private{}, source);
}

SessionMonitor::~SessionMonitor() = default;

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

    started_.emplace(Started{std::move(callback), std::move(observers),
                             PollTimer(pool_, kPollInterval, eventStarter(EventKind::pollTick))});
}

rt::Task<void> SessionMonitor::stop() {
    return stopStarted(started_, Error(Error::invalidState{"stopped"}));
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
