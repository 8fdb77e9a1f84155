// NotificationWatchdog: waits at most a given time for one named notification of a notification centre and
// then tells its owner, exactly once, whether the notification came in time: success true when it arrived,
// success false when the time ran out first, or failure with the error that ended the time-out wait.
// Threading: a serialised object. The handler is stored, read and cleared only on the watchdog's own
// executor, where it is also called (not on the main thread). The observation is made and dropped on the
// main executor, where notifications are delivered.
// Lifetime: shared. The time-out task holds the watchdog until it ends, so a watchdog its owner lets go of
// while waiting still reports; the observation holds it weakly. Once the result is reported the observation
// is gone and the time-out task is cancelled; the watchdog is freed when the last reference (the owner's or
// the ending time-out task's, on the pool) drops.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "Platform/foundation/notifications/NotificationCenter.h"
#include "Platform/foundation/publisher/Cancellable.h"
#include "Platform/runtime/Clock.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Spawn.h"
#include "Platform/runtime/Task.h"

class NotificationWatchdog : public std::enable_shared_from_this<NotificationWatchdog> {
  public:
    // Success with a Boolean (did the notification arrive in time?) or failure with an error.
    using Result = std::variant<bool, std::exception_ptr>;
    using Handler = std::function<void(Result)>;

    // Starts the time-out and observes `notificationName` (from any sender) on `center`; when the returned
    // task ends, both are running. The watchdog works by itself from then on.
    static rt::Task<std::shared_ptr<NotificationWatchdog>> create(
        std::string notificationName, rt::Duration timeout, Handler handler,
        platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());

    NotificationWatchdog(const NotificationWatchdog&) = delete;
    NotificationWatchdog& operator=(const NotificationWatchdog&) = delete;

  private:
    struct Private {};

  public:
    NotificationWatchdog(Private, platform::NotificationCenter& center, rt::Clock& clock);

  private:
    static rt::Task<void> waitOutTimeout(std::shared_ptr<NotificationWatchdog> self, rt::Duration timeout);
    static rt::Task<void> reportResult(std::shared_ptr<NotificationWatchdog> self, Result result);

    platform::NotificationCenter& center_;
    rt::Clock& clock_;
    rt::SerialExecutor executor_{"NotificationWatchdog"};
    platform::CancellableSet subscriptions_;  // main executor only
    Handler handler_;                         // own executor only
    rt::TaskHandle<void> timeoutTask_;        // own executor only
};
