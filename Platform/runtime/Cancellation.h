// Cancellation: the cancellation state of a task. Tasks that are awaited share their awaiter's state;
// a child of a task group or a spawned child gets its own state, linked to its parent's, so cancelling a
// parent cancels every descendant. Waits that react to cancellation register a callback here.
// Threading: every member is thread-safe; callbacks run on the thread that cancels, outside the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/runtime/UniqueFunction.h"

namespace rt {

// Thrown by a wait that ended because its task was cancelled.
class CancellationError : public std::exception {
  public:
    const char* what() const noexcept override { return "CancellationError"; }
};

class CancelState : public std::enable_shared_from_this<CancelState> {
  public:
    using CallbackId = std::uint64_t;

    CancelState() = default;
    ~CancelState();
    CancelState(const CancelState&) = delete;
    CancelState& operator=(const CancelState&) = delete;

    // A state cancelled whenever `parent` is (at once when the parent already is).
    static std::shared_ptr<CancelState> childOf(const std::shared_ptr<CancelState>& parent);

    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

    // Marks the state cancelled and runs every registered callback once. Later calls do nothing.
    void cancel();

    // Registers `callback` for cancellation. When already cancelled it runs at once and 0 is returned.
    CallbackId onCancel(UniqueFunction<void()> callback);
    // Unregisters a callback that has not run; harmless after it ran.
    void removeCallback(CallbackId id);

  private:
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::vector<std::pair<CallbackId, UniqueFunction<void()>>> callbacks_;
    CallbackId nextId_ = 1;
    std::weak_ptr<CancelState> parent_;
    CallbackId parentCallback_ = 0;
};

}  // namespace rt
