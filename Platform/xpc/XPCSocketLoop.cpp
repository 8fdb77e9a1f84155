#include "Platform/xpc/XPCSocketLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace platform {

struct XPCSocketLoop::State {
    std::mutex mutex;
    std::deque<rt::Job> jobs;
    int wakeFd = -1;
    int fd = -1;
    bool reading = false;
    bool stopping = false;
    ~State() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

XPCSocketLoop::XPCSocketLoop(std::string name, Events events)
    : state_(std::make_shared<State>()), events_(std::move(events)) {
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->wakeFd < 0) throw std::runtime_error("eventfd failed for " + name);
    thread_ = std::thread([state = state_, this] { run(state, this); });
}

XPCSocketLoop::~XPCSocketLoop() {
    retire();
    stop();
    if (onLoopThread()) {
        thread_.detach();  // ends by itself once the current job returns; it touches only its state then
    } else {
        thread_.join();
    }
}

void XPCSocketLoop::stop() {
    std::deque<rt::Job> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->jobs);
    }
    wake();
}

void XPCSocketLoop::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(state_->wakeFd, &one, sizeof one);
}

void XPCSocketLoop::post(rt::Job job) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->jobs.push_back(std::move(job));
    }
    if (!onLoopThread()) wake();
}

void XPCSocketLoop::watch(int fd) {
    {
        std::lock_guard lock(state_->mutex);
        state_->fd = fd;
        state_->reading = false;
    }
    if (!onLoopThread()) wake();
}

void XPCSocketLoop::setReading(bool reading) {
    {
        std::lock_guard lock(state_->mutex);
        state_->reading = reading;
    }
    if (!onLoopThread()) wake();
}

void XPCSocketLoop::run(const std::shared_ptr<State>& state, XPCSocketLoop* loop) {
    std::vector<rt::Job> batch;
    for (;;) {
        pollfd fds[2] = {{state->wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
        {
            std::unique_lock lock(state->mutex);
            if (state->stopping) return;
            batch.assign(std::make_move_iterator(state->jobs.begin()),
                         std::make_move_iterator(state->jobs.end()));
            state->jobs.clear();
            if (batch.empty() && state->reading) fds[1].fd = state->fd;
        }
        if (!batch.empty()) {
            for (auto& job : batch) {
                loop->runJob(job, "XPC connection job");
                job = nullptr;
                std::lock_guard lock(state->mutex);
                if (state->stopping) return;  // the loop's owner went away inside the job
            }
            batch.clear();
            continue;
        }
        const int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        if (ready < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] const auto read = ::read(state->wakeFd, &count, sizeof count);
        }
        if (fds[1].fd >= 0 && fds[1].revents != 0) {
            {
                std::lock_guard lock(state->mutex);
                if (state->stopping || !state->reading || state->fd != fds[1].fd) continue;
            }
            loop->events_.readable();
        }
    }
}

void endElsewhere(std::function<void()> end) noexcept {
    try {
        std::thread(std::move(end)).detach();
    } catch (...) {
        // Left as it is: the process goes on.
    }
}

}  // namespace platform
