#include "Platform/foundation/notifications/NotificationCenter.h"

#include <atomic>

namespace platform {

struct NotificationCenter::Observer {
    Observer(std::string name, rt::Executor& executor, Handler handler)
        : name(std::move(name)), executor(executor), handler(std::move(handler)) {}
    const std::string name;
    rt::Executor& executor;
    const Handler handler;
    std::atomic<bool> active{true};
};

struct NotificationCenter::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<Observer>> observers;
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // lives as long as the process
    return *center;
}

Cancellable NotificationCenter::addObserver(std::string name, rt::Executor& executor, Handler handler) {
    auto observer = std::make_shared<Observer>(std::move(name), executor, std::move(handler));
    {
        std::lock_guard lock(state_->mutex);
        state_->observers.push_back(observer);
    }
    std::weak_ptr<State> weakState = state_;
    return Cancellable([weakState, observer] {
        observer->active = false;
        if (auto state = weakState.lock()) {
            std::lock_guard lock(state->mutex);
            std::erase(state->observers, observer);
        }
    });
}

void NotificationCenter::post(Notification notification) {
    deliver(std::move(notification), false);
}

void NotificationCenter::postSynchronously(Notification notification) {
    deliver(std::move(notification), true);
}

void NotificationCenter::deliver(Notification notification, bool inlineOnCurrent) {
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& observer : state_->observers) {
            if (observer->name == notification.name) matching.push_back(observer);
        }
    }
    auto shared = std::make_shared<const Notification>(std::move(notification));
    for (const auto& observer : matching) {
        if (inlineOnCurrent &&
            (observer->executor.isCurrent() || observer->executor.drainableByCurrentThread())) {
            if (observer->active.load()) observer->handler(*shared);
            continue;
        }
        observer->executor.post([observer, shared] {
            if (observer->active.load()) observer->handler(*shared);
        });
    }
}

}  // namespace platform
