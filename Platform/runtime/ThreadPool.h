// ThreadPool: the concurrent executor. Jobs run on a fixed set of worker threads in no fixed order
// relative to each other.
// Threading: post() from any thread. The destructor runs what is queued, then joins the workers.
#pragma once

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

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace rt
