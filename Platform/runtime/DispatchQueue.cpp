#include "Platform/runtime/DispatchQueue.h"

#include <mutex>

namespace rt {

struct DispatchTimerSource::State : std::enable_shared_from_this<State> {
    State(Executor& queue, Clock& clock) : queue(queue), clock(clock) {}

    Executor& queue;
    Clock& clock;
    std::mutex mutex;
    std::function<void()> handler;
    std::function<void()> cancelHandler;
    std::optional<Instant> deadline;
    std::optional<Duration> interval;
    TimerHandle timer;
    std::uint64_t generation = 0;  // bumped by every schedule, suspend and cancel
    bool suspended = true;
    bool cancelled = false;

    void armLocked() {
        timer.cancel();
        ++generation;
        if (cancelled || suspended || !deadline) return;
        std::weak_ptr<State> weak = shared_from_this();
        const std::uint64_t armed = generation;
        timer = clock.schedule(*deadline, queue, [weak, armed] {
            if (auto self = weak.lock()) self->fire(armed);
        });
    }

    void fire(std::uint64_t armed) {
        std::function<void()> run;
        {
            std::lock_guard lock(mutex);
            if (armed != generation || cancelled || suspended || !deadline) return;
            run = handler;
            if (interval && interval->count() > 0) {
                const Instant now = clock.now();
                Instant next = *deadline + *interval;
                while (next <= now) next += *interval;
                deadline = next;
            } else {
                deadline.reset();
            }
            armLocked();
        }
        if (run) run();
    }
};

DispatchTimerSource::DispatchTimerSource(Executor& queue, Clock* clock)
    : state_(std::make_shared<State>(queue, clock ? *clock : currentClock())) {}

DispatchTimerSource::~DispatchTimerSource() {
    std::lock_guard lock(state_->mutex);
    state_->cancelled = true;
    state_->timer.cancel();
}

void DispatchTimerSource::setEventHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

void DispatchTimerSource::setCancelHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->mutex);
    state_->cancelHandler = std::move(handler);
}

void DispatchTimerSource::schedule(Instant deadline, std::optional<Duration> repeating) {
    std::lock_guard lock(state_->mutex);
    state_->deadline = deadline;
    state_->interval = repeating;
    state_->armLocked();
}

void DispatchTimerSource::resume() {
    std::lock_guard lock(state_->mutex);
    if (!state_->suspended) return;
    state_->suspended = false;
    state_->armLocked();
}

void DispatchTimerSource::suspend() {
    std::lock_guard lock(state_->mutex);
    state_->suspended = true;
    state_->armLocked();
}

void DispatchTimerSource::cancel() {
    std::function<void()> onCancel;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->cancelled) return;
        state_->cancelled = true;
        state_->armLocked();
        onCancel = std::move(state_->cancelHandler);
    }
    if (onCancel) state_->queue.post(std::move(onCancel));
}

bool DispatchTimerSource::isCancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
}

}  // namespace rt
