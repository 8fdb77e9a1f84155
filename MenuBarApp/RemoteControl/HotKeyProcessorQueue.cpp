/*
 * Chains hot-key operations as coroutine tasks: each new task holds the handle of the one before
 * it, awaits that and then runs its own operation. Queued updates and suspensions look at the
 * processor's running state only when their turn comes, so they act on what the earlier operations
 * left behind.
 */
#include "MenuBarApp/RemoteControl/HotKeyProcessorQueue.h"

#include "MenuBarApp/RemoteControl/AgentLog.h"

const std::shared_ptr<HotKeyProcessor>& HotKeyProcessorQueue::processor() {
    if (!processor_) processor_ = std::make_shared<HotKeyProcessor>(delegate_);
    return processor_;
}

void HotKeyProcessorQueue::enqueue(std::function<rt::Task<void>()> operation) {
    auto previous = last_;
    last_ = rt::spawn(main_, runAfter(std::move(previous), std::move(operation)),
                      "RemoteControlLink.hotKeyOperation");
}

rt::Task<void> HotKeyProcessorQueue::runAfter(rt::TaskHandle<void> previous,
                                              std::function<rt::Task<void>()> operation) {
    // The first operation has no predecessor, so its handle is empty and there is nothing to
    // await.
    if (previous.valid()) {
        try {
            co_await previous.value();
        } catch (...) {
            // This one runs all the same; the failure is logged, never lost.
            agentlog::error(std::current_exception(), "Hotkey processor operation failed", LogLevel::error);
        }
    }
    co_await operation();
}

void HotKeyProcessorQueue::queueUpdate(HotKeyRegistrationList registrations, bool changed) {
    enqueue([weak = weak_from_this(), registrations = std::move(registrations), changed] {
        return update(weak, registrations, changed);
    });
}

void HotKeyProcessorQueue::queueSuspend() {
    enqueue([weak = weak_from_this()] { return suspend(weak); });
}

rt::Task<void> HotKeyProcessorQueue::update(std::weak_ptr<HotKeyProcessorQueue> weak,
                                            HotKeyRegistrationList list, bool changed) {
    std::shared_ptr<HotKeyProcessor> processor;
    // The strong reference to the queue ends with this statement, so a suspended task does not
    // keep the queue alive; the processor is held until the task ends.
    if (auto self = weak.lock()) processor = self->processor();
    if (!processor) co_return;
    const bool running = co_await processor->isRunning();
    if (!running) {
        co_await processor->start(std::move(list));
        co_return;
    }
    // The first answer may be out of date after the await, so an update goes only to a processor
    // that still reports running.
    const bool stillRunning = co_await processor->isRunning();
    if (stillRunning && changed) co_await processor->updateRegistrations(std::move(list));
}

rt::Task<void> HotKeyProcessorQueue::suspend(std::weak_ptr<HotKeyProcessorQueue> weak) {
    std::shared_ptr<HotKeyProcessor> processor;
    if (auto self = weak.lock()) processor = self->processor();
    if (!processor) co_return;
    const bool running = co_await processor->isRunning();
    if (running) co_await processor->stop();
}
