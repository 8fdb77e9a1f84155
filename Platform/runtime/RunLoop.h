// RunLoop: the executor of one thread. The program's main thread runs it with run(); tests drain it
// with runUntilIdle() on the test thread.
// Threading: post() and quit() from any thread; run() and runUntilIdle() only on the owning thread
// (the thread that created the loop, or the one that last called run()).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Platform/runtime/Executor.h"

namespace rt {

class RunLoop final : public Executor {
  public:
    RunLoop();
    ~RunLoop() override;

    void post(Job job) override;
    bool drainableByCurrentThread() const override;

    // Runs jobs, waiting for new ones, until quit() is called. A quit() that comes before run() (a
    // termination signal while the program starts) is kept: that run() returns at once. Each run() takes
    // one quit request.
    void run();
    void quit();

    // Runs jobs until the queue is empty; returns the number run.
    std::size_t runUntilIdle();

    std::size_t pendingCount() const;

    // Blocks the owning thread until a job is queued or `deadline` (real time) passes; true when a job is
    // queued. For tests that wait, bounded, for work posted by real threads (sockets, child processes).
    // Also ends when a job is posted to a loop that wakes this one (alsoWake).
    bool waitForJobs(std::chrono::steady_clock::time_point deadline);

    // Posts to this loop also end a waitForJobs() on `other` (which must outlive this loop).
    void alsoWake(RunLoop& other);

  private:
    bool runOne(std::unique_lock<std::mutex>& lock);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool quit_ = false;
    bool nudged_ = false;          // a loop that wakes this one got a job
    RunLoop* alsoWake_ = nullptr;  // set before any post
    std::thread::id owner_;
};

}  // namespace rt
