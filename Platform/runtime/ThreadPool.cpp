#include "Platform/runtime/ThreadPool.h"

#include <algorithm>

namespace rt {

ThreadPool::ThreadPool(unsigned threadCount) {
    if (threadCount == 0) threadCount = std::max(2u, std::thread::hardware_concurrency());
    workers_.reserve(threadCount);
    for (unsigned i = 0; i < threadCount; ++i) workers_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& worker : workers_) worker.join();
}

void ThreadPool::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void ThreadPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping and drained
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        runJob(job, "thread pool job");
        job = nullptr;
        lock.lock();
    }
}

}  // namespace rt
