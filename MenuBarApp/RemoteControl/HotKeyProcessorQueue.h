// HotKeyProcessorQueue: the hot-key processor (made on first use, with the link as its delegate) and the
// queue of operations on it: every start, stop and re-registration runs as a main-thread task that first
// waits for the one queued before it, so they run strictly one after another in queue order; a failed one is
// logged and the next runs all the same. Nothing is cancelled or dropped.
// Threading: main-thread confined (the executor it is made with).
// Lifetime: make it with std::make_shared; the queued operations hold it weakly and do nothing once it is
// gone. The processor is kept from first use until the queue goes.
#pragma once

#include <functional>
#include <memory>

#include "Common/HotKey/HotKeyRegistration.h"
#include "MenuBarApp/HotKey/HotKeyProcessor.h"
#include "Platform/runtime/Executor.h"
#include "Platform/runtime/Spawn.h"

class HotKeyProcessorQueue : public std::enable_shared_from_this<HotKeyProcessorQueue> {
  public:
    HotKeyProcessorQueue(rt::Executor& main, std::weak_ptr<HotKeyProcessorDelegate> delegate)
        : main_(main), delegate_(std::move(delegate)) {}

    // Queues `operation`; it starts once every operation queued before it has finished.
    void enqueue(std::function<rt::Task<void>()> operation);
    // Queues: start the processor with `registrations` when it is stopped, else update it when `changed`.
    void queueUpdate(HotKeyRegistrationList registrations, bool changed);
    // Queues: stop the processor when it runs.
    void queueSuspend();
    // The last queued operation (empty before the first).
    const rt::TaskHandle<void>& last() const { return last_; }
    // The processor, made on first use.
    const std::shared_ptr<HotKeyProcessor>& processor();

  private:
    static rt::Task<void> runAfter(rt::TaskHandle<void> previous, std::function<rt::Task<void>()> operation);
    static rt::Task<void> update(std::weak_ptr<HotKeyProcessorQueue> weak, HotKeyRegistrationList list,
                                 bool changed);
    static rt::Task<void> suspend(std::weak_ptr<HotKeyProcessorQueue> weak);

    rt::Executor& main_;
    const std::weak_ptr<HotKeyProcessorDelegate> delegate_;
    std::shared_ptr<HotKeyProcessor> processor_;
    rt::TaskHandle<void> last_;
};
