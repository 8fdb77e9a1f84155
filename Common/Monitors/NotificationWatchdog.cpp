#include "Common/Monitors/NotificationWatchdog.h"

#include <utility>

#include "Common/Process/SystemHelpers.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/Sleep.h"

NotificationWatchdog::NotificationWatchdog(Private, platform::NotificationCenter& center, rt::Clock& clock)
    : center_(center), clock_(clock) {}

rt::Task<std::shared_ptr<NotificationWatchdog>> NotificationWatchdog::create(
    std::string notificationName, rt::Duration timeout, Handler handler,
    platform::NotificationCenter& center) {
    auto watchdog = std::make_shared<NotificationWatchdog>(Private{}, center, rt::currentClock());
    co_await rt::hopTo(watchdog->executor_);
    watchdog->handler_ = std::move(handler);
    // On the pool, so that the watchdog's last reference, which the ending task may hold, never drops inside
    // one of the watchdog's own jobs.
    watchdog->timeoutTask_ =
        rt::spawn(rt::poolExecutor(), waitOutTimeout(watchdog, timeout), "NotificationWatchdog time-out");

    co_await rt::hopTo(rt::mainExecutor());
    std::weak_ptr<NotificationWatchdog> weak = watchdog;
    registerHandler(watchdog->center_, notificationName, watchdog->subscriptions_,
                    [weak](const platform::Notification&) {
                        if (auto self = weak.lock()) {
                            rt::spawn(rt::mainExecutor(), reportResult(self, Result(true)),
                                      "NotificationWatchdog arrival");
                        }
                    });
    co_return watchdog;
}

rt::Task<void> NotificationWatchdog::waitOutTimeout(std::shared_ptr<NotificationWatchdog> self,
                                                    rt::Duration timeout) {
    std::exception_ptr failure;
    try {
        co_await rt::sleepFor(timeout, self->clock_);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await reportResult(self, Result(failure));
        co_return;
    }
    if (co_await rt::isCancelled()) co_return;
    co_await reportResult(self, Result(false));
}

rt::Task<void> NotificationWatchdog::reportResult(std::shared_ptr<NotificationWatchdog> self, Result result) {
    co_await rt::hopTo(self->executor_);
    if (self->timeoutTask_.valid()) self->timeoutTask_.cancel();

    co_await rt::hopTo(rt::mainExecutor());
    self->subscriptions_.clear();  // ends the observation

    co_await rt::hopTo(self->executor_);
    // Taken before the call, so a report that arrives while the handler runs finds none.
    if (Handler handler = std::exchange(self->handler_, nullptr)) handler(std::move(result));
}
