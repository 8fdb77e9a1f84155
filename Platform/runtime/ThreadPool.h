// ThreadPool: the concurrent executor. Jobs run on up to a fixed number of worker threads in no fixed order
// relative to each other. Workers start as work arrives, one after another (a pool that is never used starts
// no thread; a burst of short jobs starts only the workers it keeps busy) and stay until the pool ends.
// Threading: post() from any thread; postAsLastStep() from any thread, as a post() except at the end of one
// of the pool's own jobs. The destructor runs what is queued, then joins the workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/runtime/Executor.h"

namespace rt {

class ThreadPool final : public Executor {
  public:
    explicit ThreadPool(unsigned threadCount = 0);  // 0: one per hardware thread, at least 2
    ~ThreadPool() override;

    void post(Job job) override;
    // From the end of one of the pool's jobs: queued without waking a worker, as the calling one takes it
    // (or an earlier job) when its job returns.
    void postAsLastStep(Job job) override;

  private:
    static constexpr int kSpinRounds = 500;
    void work();
    bool spinForWork();
    // With mutex_ held; `alsoLooking`: workers about to look for a job that count as neither sleeping nor
    // spinning.
    void startWorkerIfNeeded(std::size_t alsoLooking = 0);

    unsigned maxWorkers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    int sleeping_ = 0;                    // workers waiting on wake_
    bool starting_ = false;               // a worker was started and has not yet looked for work
    std::atomic<std::size_t> queued_{0};  // jobs_.size(), readable without the lock
    std::atomic<int> spinning_{0};        // workers looking for work before they sleep
    std::vector<std::thread> workers_;    // never past maxWorkers_: reserved, so it never moves
};

}  // namespace rt
