#include "Platform/runtime/ThreadPool.h"

#include <algorithm>
#include <system_error>

namespace rt {

ThreadPool::ThreadPool(unsigned threadCount)
    : maxWorkers_(threadCount != 0 ? threadCount : std::max(2u, std::thread::hardware_concurrency())) {
    workers_.reserve(maxWorkers_);
}

ThreadPool::~ThreadPool() {
    std::size_t started;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        started = workers_.size();  // no worker starts once stopping
    }
    wake_.notify_all();
    for (std::size_t i = 0; i < started; ++i) workers_[i].join();
    retire();
}

void ThreadPool::startWorkerIfNeeded(std::size_t alsoLooking) {
    // Jobs waiting beyond the workers that will look for them (sleeping or spinning) get a new worker, up to
    // the limit; a worker between jobs counts as busy, so a burst may start one more than it needs. One
    // worker starts at a time: the new worker, once running, starts the next while jobs still wait beyond
    // the idle workers and itself. A burst of short jobs thus starts only as many threads as it keeps busy,
    // and the posting thread pays for one thread start, not one a job.
    if (starting_ || stopping_ || workers_.size() >= maxWorkers_) return;
    const std::size_t idle = static_cast<std::size_t>(sleeping_) + spinning_.load(std::memory_order_acquire);
    if (jobs_.size() <= idle + alsoLooking) return;
    workers_.emplace_back([this] { work(); });
    // Set once the thread exists (a failed start leaves none pending); the worker clears it under mutex_.
    starting_ = true;
}

void ThreadPool::post(Job job) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        queued_.store(jobs_.size(), std::memory_order_release);
        // A worker still spinning will take the job: waking a sleeper as well would only cost a system call.
        wake = sleeping_ > 0 && spinning_.load(std::memory_order_acquire) == 0;
        startWorkerIfNeeded();
    }
    // Outside the lock, so the woken worker does not at once wait for it. The pool outlives this: its
    // destructor joins the workers (a post from a job) and then waits for posts under way through its
    // liveness token (a timer's); a post racing the destructor any other way is the caller's fault.
    if (wake) wake_.notify_one();
}

void ThreadPool::postAsLastStep(Job job) {
    if (!isCurrent()) {
        post(std::move(job));
        return;
    }
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_release);
}

bool ThreadPool::spinForWork() {
    // A worker that just ran out of work looks again for a few microseconds before it sleeps: bursts of
    // short jobs then cost no wake-up each.
    spinning_.fetch_add(1, std::memory_order_acq_rel);
    bool found = false;
    for (int i = 0; i < kSpinRounds && !found; ++i) {
        found = queued_.load(std::memory_order_acquire) > 0;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    spinning_.fetch_sub(1, std::memory_order_acq_rel);
    return found;
}

void ThreadPool::work() {
    std::unique_lock lock(mutex_);
    starting_ = false;
    try {
        startWorkerIfNeeded(1);  // this worker takes one of the waiting jobs
    } catch (const std::system_error&) {
        // No thread to be had now: the workers already running take the jobs, and the next post tries again.
    }
    for (;;) {
        if (jobs_.empty() && !stopping_) {
            lock.unlock();
            spinForWork();
            lock.lock();
        }
        ++sleeping_;
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        --sleeping_;
        if (jobs_.empty()) return;  // stopping and drained
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        queued_.store(jobs_.size(), std::memory_order_release);
        // A post skips the wake-up while a worker spins, counting on it to take the job; when several jobs
        // came in meanwhile, the taker hands the rest on, or they would wait behind its job, however long.
        const bool handOn = !jobs_.empty() && sleeping_ > 0;
        lock.unlock();
        if (handOn) wake_.notify_one();
        runJob(job, "thread pool job");
        job = nullptr;
        lock.lock();
    }
}

}  // namespace rt
