#include "Platform/display/DisplayLinkSource.h"

#include <cmath>
#include <system_error>

#include "Platform/display/DisplayRefresh.h"

namespace platform::display {

std::unique_ptr<DisplayLinkSource> DisplayLinkSource::createWithActiveDisplays(
    const std::string& displayName) {
    const double rate = activeDisplaysRefreshRate(displayName);
    if (!std::isfinite(rate) || rate <= 0 || rate > 1000) return nullptr;
    return std::make_unique<DisplayLinkSource>(rate);
}

DisplayLinkSource::DisplayLinkSource(double refreshRate)
    : refreshRate_(refreshRate),
      period_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(1.0 / refreshRate))) {}

DisplayLinkSource::~DisplayLinkSource() {
    stop();
}

void DisplayLinkSource::setOutputCallback(OutputCallback callback, void* context) {
    std::lock_guard lock(mutex_);
    callback_ = callback;
    context_ = context;
}

bool DisplayLinkSource::start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable() && !stopping_) return true;
    if (thread_.joinable()) {
        // A stop() from inside the callback left the thread ending; wait for it before a new one.
        std::thread ending = std::move(thread_);
        mutex_.unlock();
        ending.join();
        mutex_.lock();
    }
    stopping_ = false;
    try {
        thread_ = std::thread([this, first = std::chrono::steady_clock::now() + period_] { run(first); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void DisplayLinkSource::stop() {
    std::thread ending;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (threadId_.load() == std::this_thread::get_id()) {
            wake_.notify_all();
            return;  // from inside the callback: the thread ends after it returns
        }
        ending = std::move(thread_);
    }
    wake_.notify_all();
    if (ending.joinable()) ending.join();
}

bool DisplayLinkSource::isRunning() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable() && !stopping_;
}

void DisplayLinkSource::run(std::chrono::steady_clock::time_point first) {
    threadId_.store(std::this_thread::get_id());
    auto deadline = first;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (wake_.wait_until(lock, deadline, [this] { return stopping_; })) break;
        const auto now = std::chrono::steady_clock::now();
        if (now - deadline > period_) {
            // Missed refreshes are dropped: the next frame is the next one on the schedule.
            deadline += period_ * ((now - deadline) / period_);
        }
        deadline += period_;
        OutputCallback callback = callback_;
        void* context = context_;
        lock.unlock();
        if (callback) {
            callback(*this, context);
            frames_.fetch_add(1);
        }
        lock.lock();
    }
    threadId_.store(std::thread::id());
}

}  // namespace platform::display
