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
          std::chrono::duration<double>(1.0 / refreshRate))),
      state_(std::make_shared<State>()) {
    state_->link = this;
}

DisplayLinkSource::~DisplayLinkSource() {
    if (onOwnThread()) {
        // Destroyed by its own callback: the thread ends once the callback returns, on the shared state.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->link = nullptr;
        if (thread_.joinable()) thread_.detach();
        return;
    }
    stop();
}

void DisplayLinkSource::setOutputCallback(OutputCallback callback, void* context) {
    std::lock_guard lock(state_->mutex);
    state_->callback = callback;
    state_->context = context;
}

bool DisplayLinkSource::start() {
    std::unique_lock lock(state_->mutex);
    if (thread_.joinable() && (!state_->stopping || onOwnThread())) {
        state_->stopping = false;  // from inside the callback, a stop() asked before is taken back
        return true;
    }
    if (thread_.joinable()) {
        // A stop() from inside the callback left the thread ending; wait for it before a new one.
        std::thread ending = std::move(thread_);
        lock.unlock();
        ending.join();
        lock.lock();
        if (thread_.joinable()) return true;  // another start() came first
    }
    state_->stopping = false;
    try {
        thread_ =
            std::thread(&DisplayLinkSource::run, state_, period_, std::chrono::steady_clock::now() + period_);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void DisplayLinkSource::stop() {
    std::thread ending;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        if (onOwnThread()) {
            state_->wake.notify_all();
            return;  // from inside the callback: the thread ends after it returns
        }
        ending = std::move(thread_);
    }
    state_->wake.notify_all();
    if (ending.joinable()) ending.join();
}

bool DisplayLinkSource::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return thread_.joinable() && !state_->stopping;
}

void DisplayLinkSource::run(std::shared_ptr<State> state, std::chrono::steady_clock::duration period,
                            std::chrono::steady_clock::time_point first) {
    state->threadId.store(std::this_thread::get_id());
    auto deadline = first;
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->wake.wait_until(lock, deadline, [&] { return state->stopping; })) break;
        const auto now = std::chrono::steady_clock::now();
        if (now - deadline > period) {
            // Missed refreshes are dropped: the next frame is the next one on the schedule.
            deadline += period * ((now - deadline) / period);
        }
        deadline += period;
        OutputCallback callback = state->callback;
        void* context = state->context;
        DisplayLinkSource* link = state->link;
        lock.unlock();
        if (callback && link) {
            callback(*link, context);
            state->frames.fetch_add(1);
        }
        lock.lock();
    }
    state->threadId.store(std::thread::id());
}

}  // namespace platform::display
