// CurrentValueSubject: an observable value in the manner of the platform's reactive framework. It keeps
// the latest value; send() replaces it and hands it to every current subscriber in subscription order; a
// new subscriber first receives the current value. Subscribers are called synchronously on the sending
// thread, or, when subscribed with an executor, by a job posted to that executor. The object is a shared
// handle: copies share one subject.
// Threading: every member may be called from any thread; values sent from one thread reach each
// subscriber in sending order (for executor subscribers: when the executor is serial). A subscriber may
// cancel, subscribe or send from within its callback. A call already under way on another thread when a
// subscription ends still completes; once its token ended, nothing more is posted to an executor
// subscriber's executor (so the executor may go right after).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/foundation/publisher/Cancellable.h"
#include "Platform/runtime/Executor.h"

namespace platform {

template <typename T>
class CurrentValueSubject {
  public:
    explicit CurrentValueSubject(T initial) : state_(std::make_shared<State>(std::move(initial))) {}

    T value() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    void send(T value) {
        std::vector<std::shared_ptr<Subscriber>> subscribers;
        {
            std::lock_guard lock(state_->mutex);
            state_->value = value;
            subscribers = state_->subscribers;
        }
        for (const auto& subscriber : subscribers) deliver(subscriber, value);
    }

    // Calls `receive` with the current value now and with every later value; until the token ends.
    [[nodiscard]] Cancellable sink(std::function<void(const T&)> receive) {
        return subscribe(nullptr, std::move(receive));
    }
    // The same, each call made by a job posted to `executor` (which must outlive the subscription).
    [[nodiscard]] Cancellable sink(rt::Executor& executor, std::function<void(const T&)> receive) {
        return subscribe(&executor, std::move(receive));
    }

    std::size_t subscriberCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->subscribers.size();
    }

  private:
    struct Subscriber {
        Subscriber(rt::Executor* executor, std::function<void(const T&)> receive)
            : executor(executor), receive(std::move(receive)) {}
        rt::Executor* const executor;
        const std::function<void(const T&)> receive;
        std::atomic<bool> active{true};
        // Held while a job is posted to the executor and while the subscription ends (recursive: an
        // inline executor's job may end it).
        std::recursive_mutex posting;
    };
    struct State {
        explicit State(T initial) : value(std::move(initial)) {}
        mutable std::mutex mutex;
        T value;
        std::vector<std::shared_ptr<Subscriber>> subscribers;
    };

    static void call(const std::shared_ptr<Subscriber>& subscriber, const T& value) {
        if (subscriber->active.load()) subscriber->receive(value);
    }

    static void deliver(const std::shared_ptr<Subscriber>& subscriber, const T& value) {
        if (subscriber->executor == nullptr) {
            call(subscriber, value);
        } else {
            std::lock_guard lock(subscriber->posting);
            if (subscriber->active.load())
                subscriber->executor->post([subscriber, value] { call(subscriber, value); });
        }
    }

    Cancellable subscribe(rt::Executor* executor, std::function<void(const T&)> receive) {
        auto subscriber = std::make_shared<Subscriber>(executor, std::move(receive));
        T current = [&] {
            std::lock_guard lock(state_->mutex);
            state_->subscribers.push_back(subscriber);
            return state_->value;
        }();
        deliver(subscriber, current);
        std::weak_ptr<State> weakState = state_;
        return Cancellable([weakState, subscriber] {
            {
                std::lock_guard lock(subscriber->posting);
                subscriber->active = false;
            }
            if (auto state = weakState.lock()) {
                std::lock_guard lock(state->mutex);
                std::erase(state->subscribers, subscriber);
            }
        });
    }

    std::shared_ptr<State> state_;
};

}  // namespace platform
