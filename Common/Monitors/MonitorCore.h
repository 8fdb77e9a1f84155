// MonitorCore<Monitor>: the start/stop and lifetime pattern the Common monitors share (SessionMonitor,
// SystemVideoEffectsMonitor, PowerMonitor). A monitor derives from it, keeps what it holds while started
// (callbacks, observations, a PollTimer) in one `std::optional` value, and implements
// `static rt::Task<void> handleEvent(std::shared_ptr<Monitor> self, Event...)` (MonitorCore is its friend).
// PollTimer: a repeating timer on the pool that fires at once and then every interval.
// Threading: a monitor is a serialised object: start, stop and every event run one at a time on the
// monitor's own `executor_`. eventStarter() gives what an observation or timer runs where the platform
// delivers: it starts one task per event, so two events close together may reach the monitor in either
// order.
// Lifetime: shared (the monitor's create()). Nothing the platform holds keeps the monitor alive: every
// observation and timer refers to it weakly through eventStarter(). Dropping the started value (stop(), or
// the destructor) ends every observation and cancels the timer, so no callback runs after the destructor;
// an event task in flight holds the monitor until it has run. Each event task is started from the pool, so
// its end, which may drop the monitor's last reference, never runs inside one of the monitor's own jobs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/runtime/Clock.h"
#include "Platform/runtime/DispatchQueue.h"
#include "Platform/runtime/Executor.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Spawn.h"
#include "Platform/runtime/Task.h"

class PollTimer {
  public:
    // Fires `tick` on `pool` at once and then every `interval`, until dropped.
    PollTimer(rt::Executor& pool, rt::Duration interval, std::function<void()> tick)
        : timer_(std::make_unique<rt::DispatchTimerSource>(pool)) {
        timer_->setEventHandler(std::move(tick));
        timer_->schedule(rt::currentClock().now(), interval);
        timer_->resume();
    }
    ~PollTimer() {
        if (timer_) timer_->cancel();
    }
    PollTimer(PollTimer&&) = default;
    PollTimer& operator=(PollTimer&&) = delete;

  private:
    std::unique_ptr<rt::DispatchTimerSource> timer_;
};

template <typename Monitor>
class MonitorCore : public std::enable_shared_from_this<Monitor> {
  protected:
    // `name` names the executor; the event tasks are named "<name> <event>".
    explicit MonitorCore(const char* name, const char* event = "event")
        : pool_(rt::poolExecutor()), executor_(name), eventTaskName_(std::string(name) + " " + event) {}

    // What an observation or timer runs where the platform delivers: a task running
    // Monitor::handleEvent(self, event...), if the monitor still exists.
    template <typename... Event>
    std::function<void()> eventStarter(Event... event) {
        return [weak = this->weak_from_this(), event...] {
            if (auto self = weak.lock()) {
                rt::Executor& pool = self->pool_;
                std::string name = self->eventTaskName_;
                rt::spawn(pool, Monitor::handleEvent(std::move(self), event...), std::move(name));
            }
        };
    }

    // stop(): on the monitor's executor, drops `started`, or throws `whenStopped` when there is none.
    template <typename Started, typename Error>
    rt::Task<void> stopStarted(std::optional<Started>& started, Error whenStopped) {
        co_await rt::hopTo(executor_);
        if (!started) throw whenStopped;
        started.reset();
    }

    rt::Executor& pool_;
    rt::SerialExecutor executor_;

  private:
    std::string eventTaskName_;
};
