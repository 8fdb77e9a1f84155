// SessionMonitor: tells its owner whether the user's login session is in front and unlocked: active (on the
// console and not locked), inactive (switched away or locked), logging out, or unknown. It answers on request
// and, while started, reports changes through one callback, from two sources: the workspace's session
// notices (did become active, did resign active, will power off) and a poll of the session dictionary every
// second, which reports only a state different from the one it saw last.
// Threading: as every MonitorCore (MonitorCore.h): start, stop, the poll's comparison and every callback call
// run one at a time on the monitor's own executor, one task per event. The workspace's notices are taken
// where they are posted; the poll timer fires on the pool. sessionState() and currentSessionState() may be
// called from any thread.
// Lifetime: as every MonitorCore: shared (create()), held weakly by its observations and timer; destroying a
// started monitor stops it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Common/Error/BaseErrorWithAssociatedValues.h"
#include "Common/Monitors/MonitorCore.h"
#include "Platform/foundation/PropertyList.h"
#include "Platform/foundation/publisher/Cancellable.h"
#include "Platform/runtime/Clock.h"
#include "Platform/session/SessionSource.h"

class SessionMonitor : public MonitorCore<SessionMonitor> {
  public:
    enum class SessionState { active, inactive, loggingOut, unknown };

    struct ErrorCases {
        struct invalidState {
            std::string state;
            bool operator==(const invalidState&) const = default;
        };
    };
    class Error : public ErrorCases, public BaseErrorWithAssociatedValues<Error, ErrorCases::invalidState> {
      public:
        using BaseErrorWithAssociatedValues::BaseErrorWithAssociatedValues;
        static std::string domain() { return "Error"; }
        static std::vector<Error> allCases() { return {invalidState{""}}; }
        static std::string message(const invalidState& e) { return "Invalid state: " + e.state; }
    };

    using Callback = std::function<void(SessionState)>;

    static constexpr rt::Duration kPollInterval = std::chrono::seconds(1);

    // Stopped; the last state seen is unknown.
    static std::shared_ptr<SessionMonitor> create(
        platform::session::SessionSource& source = platform::session::SessionSource::shared());
    ~SessionMonitor();
    SessionMonitor(const SessionMonitor&) = delete;
    SessionMonitor& operator=(const SessionMonitor&) = delete;

    // The current state from the session dictionary; touches no monitor state.
    SessionState sessionState() const { return sessionState(source_.copyCurrentDictionary()); }
    static SessionState currentSessionState(
        platform::session::SessionSource& source = platform::session::SessionSource::shared()) {
        return sessionState(source.copyCurrentDictionary());
    }
    // No dictionary, or no Boolean console flag: unknown. On the console and not locked (a missing or
    // non-Boolean lock entry counts as not locked): active. Otherwise inactive.
    static SessionState sessionState(const std::optional<platform::PlistValue>& dictionary);

    // Throws Error::invalidState "started" when started (the running observers and timer stay).
    rt::Task<void> start(Callback callback);
    // Throws Error::invalidState "stopped" when stopped.
    rt::Task<void> stop();

    // "started" or "stopped"; for diagnostics, read on the monitor's executor.
    const char* stateDescription() const { return started_ ? "started" : "stopped"; }

  private:
    struct Private {};

  public:
    SessionMonitor(Private, platform::session::SessionSource& source);

  private:
    friend class MonitorCore<SessionMonitor>;
    struct Started {
        Callback callback;
        std::vector<platform::Cancellable>
            workspaceObservers;  // did become active, did resign, will power off
        PollTimer timer;
    };
    enum class EventKind { becameActive, resignedActive, willPowerOff, pollTick };

    static rt::Task<void> handleEvent(std::shared_ptr<SessionMonitor> self, EventKind kind);

    platform::session::SessionSource& source_;
    std::optional<Started> started_;                             // own executor only
    SessionState lastSeenSessionState_ = SessionState::unknown;  // own executor only; kept across stop
};
