#include "Platform/runtime/RunLoop.h"

namespace rt {

RunLoop::RunLoop() : owner_(std::this_thread::get_id()) {}

RunLoop::~RunLoop() {
    // Jobs that never ran are destroyed here; their captured state is released.
    retire();
    std::deque<Job> leftover;
    {
        std::lock_guard lock(mutex_);
        leftover.swap(jobs_);
    }
}

void RunLoop::post(Job job) {
    {
        // Notifies under the lock: once the destructor holds it, no post is still touching the loop.
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        wake_.notify_one();
    }
    if (alsoWake_) {
        std::lock_guard lock(alsoWake_->mutex_);
        alsoWake_->nudged_ = true;
        alsoWake_->wake_.notify_all();
    }
}

void RunLoop::alsoWake(RunLoop& other) {
    alsoWake_ = &other;
}

bool RunLoop::drainableByCurrentThread() const {
    std::lock_guard lock(mutex_);
    return owner_ == std::this_thread::get_id();
}

bool RunLoop::runOne(std::unique_lock<std::mutex>& lock) {
    if (jobs_.empty()) return false;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    runJob(job, "run loop job");
    job = nullptr;
    lock.lock();
    return true;
}

void RunLoop::run() {
    std::unique_lock lock(mutex_);
    owner_ = std::this_thread::get_id();
    while (!quit_) {
        if (!runOne(lock)) wake_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
    }
    quit_ = false;  // this run() took the request; the next one runs until it is asked again
}

void RunLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
}

std::size_t RunLoop::runUntilIdle() {
    std::unique_lock lock(mutex_);
    std::size_t count = 0;
    while (runOne(lock)) ++count;
    return count;
}

bool RunLoop::waitForJobs(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    const bool woken = wake_.wait_until(lock, deadline, [&] { return !jobs_.empty() || nudged_; });
    nudged_ = false;
    return woken;
}

std::size_t RunLoop::pendingCount() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

}  // namespace rt
