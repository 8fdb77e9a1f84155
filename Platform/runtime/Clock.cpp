#include "Platform/runtime/Clock.h"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace rt {

ContinuousClock::time_point ContinuousClock::now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return time_point(Duration(std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
}

// ---- timers shared by both clocks --------------------------------------------------------------

struct TimerHandle::State {
    enum : int { kPending, kFired, kCancelled };
    State(Instant deadline, Executor& executor, Job job, std::uint64_t sequence)
        : deadline(deadline), target(executor.liveness()), job(std::move(job)), sequence(sequence) {}

    // Hands the job to its executor unless cancelled first; drops it when the executor is gone.
    void fire() {
        int expected = kPending;
        if (!status.compare_exchange_strong(expected, kFired)) return;
        Job taken = std::move(job);
        target->post(taken);
    }

    const Instant deadline;
    const std::shared_ptr<Executor::Liveness> target;
    Job job;  // touched only by whoever wins the status exchange
    const std::uint64_t sequence;
    std::atomic<int> status{kPending};
};

bool TimerHandle::cancel() {
    if (!state_) return false;
    int expected = State::kPending;
    if (!state_->status.compare_exchange_strong(expected, State::kCancelled)) return false;
    state_->job = nullptr;
    return true;
}

bool TimerHandle::isPending() const {
    return state_ && state_->status.load() == State::kPending;
}

namespace {

using TimerPtr = std::shared_ptr<TimerHandle::State>;

struct Later {
    bool operator()(const TimerPtr& a, const TimerPtr& b) const {
        if (a->deadline != b->deadline) return a->deadline > b->deadline;
        return a->sequence > b->sequence;
    }
};

// Pending timers by deadline, then by scheduling order. Cancelled ones are dropped when reached.
class TimerQueue {
  public:
    TimerPtr add(Instant deadline, Executor& executor, Job job) {
        auto timer =
            std::make_shared<TimerHandle::State>(deadline, executor, std::move(job), nextSequence_++);
        heap_.push(timer);
        return timer;
    }

    // The earliest pending deadline.
    bool next(Instant& deadline) {
        dropCancelled();
        if (heap_.empty()) return false;
        deadline = heap_.top()->deadline;
        return true;
    }

    std::vector<TimerPtr> takeDue(Instant now) {
        std::vector<TimerPtr> due;
        dropCancelled();
        while (!heap_.empty() && heap_.top()->deadline <= now) {
            due.push_back(heap_.top());
            heap_.pop();
            dropCancelled();
        }
        return due;
    }

    std::size_t pendingCount() const {
        std::size_t count = 0;
        auto copy = heap_;
        for (; !copy.empty(); copy.pop()) count += copy.top()->status.load() == TimerHandle::State::kPending;
        return count;
    }

  private:
    void dropCancelled() {
        while (!heap_.empty() && heap_.top()->status.load() != TimerHandle::State::kPending) heap_.pop();
    }

    std::priority_queue<TimerPtr, std::vector<TimerPtr>, Later> heap_;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace

// ---- SystemClock ---------------------------------------------------------------------------------

// The timer thread sleeps on a timer of the boot clock, so a deadline that passes while the machine is
// suspended fires as soon as it wakes up (a wait on the steady clock would not count the suspended span).
struct SystemClock::Impl {
    std::mutex mutex;
    TimerQueue timers;
    int timerFd = -1;
    Instant armed = Instant::max();  // the deadline the timer is set to; guarded by mutex

    // Sets the timer to `deadline` (at once when it has passed), or disarms it. Called under mutex.
    void armLocked(Instant deadline) {
        armed = deadline;
        itimerspec spec{};
        if (deadline != Instant::max()) {
            const auto ns = std::max<std::int64_t>(1, deadline.time_since_epoch().count());
            spec.it_value.tv_sec = ns / 1'000'000'000;
            spec.it_value.tv_nsec = ns % 1'000'000'000;
        }
        timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
    }

    void loop() {
        for (;;) {
            std::uint64_t expirations = 0;
            if (read(timerFd, &expirations, sizeof expirations) < 0 && errno != EINTR && errno != EAGAIN) {
                std::perror("[runtime] timer thread");
                std::abort();
            }
            std::vector<TimerPtr> due;
            {
                std::lock_guard lock(mutex);
                due = timers.takeDue(ContinuousClock::now());
                Instant next;
                armLocked(timers.next(next) ? next : Instant::max());
            }
            for (auto& timer : due) timer->fire();
        }
    }
};

SystemClock::SystemClock() : impl_(new Impl) {
    impl_->timerFd = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
    if (impl_->timerFd < 0) {
        std::perror("[runtime] timerfd_create(CLOCK_BOOTTIME)");
        std::abort();
    }
    std::thread([impl = impl_] { impl->loop(); }).detach();
}

SystemClock& SystemClock::shared() {
    static SystemClock* clock = new SystemClock();  // never destroyed: its thread serves until exit
    return *clock;
}

Instant SystemClock::now() const {
    return ContinuousClock::now();
}

WallTime SystemClock::wallNow() const {
    return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
}

TimerHandle SystemClock::schedule(Instant deadline, Executor& executor, Job job) {
    TimerPtr timer;
    {
        std::lock_guard lock(impl_->mutex);
        timer = impl_->timers.add(deadline, executor, std::move(job));
        if (deadline < impl_->armed) impl_->armLocked(deadline);
    }
    return TimerHandle(timer);
}

// ---- ManualClock ---------------------------------------------------------------------------------

struct ManualClock::Impl {
    mutable std::mutex mutex;
    Instant now{std::chrono::seconds(1000)};
    WallTime wall{std::chrono::seconds(1767225600)};  // 2026-01-01T00:00:00Z
    TimerQueue timers;
};

ManualClock::ManualClock() : impl_(std::make_unique<Impl>()) {}
ManualClock::~ManualClock() = default;

Instant ManualClock::now() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->now;
}

WallTime ManualClock::wallNow() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->wall;
}

TimerHandle ManualClock::schedule(Instant deadline, Executor& executor, Job job) {
    TimerPtr timer;
    {
        std::lock_guard lock(impl_->mutex);
        if (deadline > impl_->now) return TimerHandle(impl_->timers.add(deadline, executor, std::move(job)));
        timer = std::make_shared<TimerHandle::State>(deadline, executor, std::move(job), 0);
    }
    timer->fire();  // already due: posted at once, outside the lock (an inline job may schedule again)
    return TimerHandle(timer);
}

void ManualClock::setNow(Instant instant) {
    std::lock_guard lock(impl_->mutex);
    if (instant <= impl_->now) return;
    impl_->wall += instant - impl_->now;
    impl_->now = instant;
}

void ManualClock::setWallNow(WallTime wall) {
    std::lock_guard lock(impl_->mutex);
    impl_->wall = wall;
}

bool ManualClock::nextDeadline(Instant& deadline) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->timers.next(deadline);
}

std::size_t ManualClock::fireDue() {
    std::vector<TimerPtr> due;
    {
        std::lock_guard lock(impl_->mutex);
        due = impl_->timers.takeDue(impl_->now);
    }
    for (auto& timer : due) timer->fire();
    return due.size();
}

void ManualClock::advanceTo(Instant instant) {
    Instant deadline;
    while (nextDeadline(deadline) && deadline <= instant) {
        setNow(deadline);
        fireDue();
    }
    setNow(instant);
}

std::size_t ManualClock::pendingTimerCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->timers.pendingCount();
}

}  // namespace rt
