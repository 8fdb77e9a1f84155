#include "MenuBarApp/tools/main-app-stub/Reconnector.h"

void Reconnector::start() {
    std::thread finished;
    {
        std::lock_guard lock(mutex_);
        if (trying_) return;
        trying_ = true;
        stopping_ = false;
        finished = std::move(thread_);  // the thread of an earlier round, which has ended or is ending
        thread_ = std::thread([this] { run(); });
    }
    if (finished.joinable()) {
        if (finished.get_id() == std::this_thread::get_id()) {
            finished.detach();
        } else {
            finished.join();
        }
    }
}

void Reconnector::stop() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        trying_ = false;
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

bool Reconnector::trying() const {
    std::lock_guard lock(mutex_);
    return trying_;
}

void Reconnector::run() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, kPause, [this] { return stopping_; })) return;
        }
        if (!attempt_()) continue;
        std::lock_guard lock(mutex_);
        trying_ = false;
        return;
    }
}
