#include "Platform/localsocket/LocalSocketLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/system/SystemWaits.h"
#include "Platform/localsocket/FileDescriptor.h"
#include "Platform/runtime/ThreadName.h"

namespace platform::localsocket {

struct LocalSocketLoop::State {
    std::string name;
    FileDescriptor wakeFd;
    std::mutex mutex;  // guards what follows
    std::condition_variable turned;
    std::uint64_t turns = 0;  // turns finished; the thread's end counts as one
    bool stopping = false;
    bool ended = false;
    std::deque<rt::Job> jobs;
    std::vector<std::shared_ptr<Source>> added;  // run from the next turn
    std::vector<std::pair<int, std::shared_ptr<std::function<void()>>>> watches;

    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd.get(), &one, sizeof one);
    }
    bool stopped() {
        std::lock_guard lock(mutex);
        return stopping;
    }
};

namespace {

std::mutex processLoopMutex;
std::shared_ptr<LocalSocketLoop>& processLoopSlot() {
    static std::shared_ptr<LocalSocketLoop> loop;
    return loop;
}

}  // namespace

std::shared_ptr<LocalSocketLoop> LocalSocketLoop::make(std::string name) {
    return std::shared_ptr<LocalSocketLoop>(new LocalSocketLoop(std::move(name)));
}

void LocalSocketLoop::setProcessLoop(std::shared_ptr<LocalSocketLoop> loop) {
    std::lock_guard lock(processLoopMutex);
    processLoopSlot() = std::move(loop);
}

std::shared_ptr<LocalSocketLoop> LocalSocketLoop::processLoop() {
    std::lock_guard lock(processLoopMutex);
    return processLoopSlot();
}

LocalSocketLoop::LocalSocketLoop(std::string name) : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state_->wakeFd) throw PlatformError::posix(errno, "eventfd");
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    thread_ = std::thread([state = state_, this, &started] {
        rt::nameCurrentThread(state->name);
        started.set_value(std::this_thread::get_id());
        run(state, this);
    });
    threadId_ = id.get();
}

LocalSocketLoop::~LocalSocketLoop() {
    retire();
    std::deque<rt::Job> dropped;  // let go outside the lock
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        dropped.swap(state_->jobs);
    }
    state_->wake();
    if (onLoopThread()) {
        thread_.detach();  // ends once the current callback returns; it holds the state, never the loop
    } else {
        thread_.join();
    }
}

void LocalSocketLoop::post(rt::Job job) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return;
        state_->jobs.push_back(std::move(job));
    }
    state_->wake();
}

void LocalSocketLoop::watch(int fd, std::function<void()> readable) {
    {
        std::lock_guard lock(state_->mutex);
        state_->watches.emplace_back(fd, std::make_shared<std::function<void()>>(std::move(readable)));
    }
    state_->wake();
}

void LocalSocketLoop::unwatch(int fd) {
    std::unique_lock lock(state_->mutex);
    std::erase_if(state_->watches, [fd](const auto& each) { return each.first == fd; });
    if (onLoopThread() || state_->ended) return;
    const auto turn = state_->turns;
    lock.unlock();
    state_->wake();
    lock.lock();
    // A callback is looked up under the lock before it is called: once the turn under way is over, none runs.
    state_->turned.wait(lock, [&] { return state_->turns > turn || state_->ended; });
}

void LocalSocketLoop::add(std::shared_ptr<Source> source) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->ended) {
            state_->added.push_back(std::move(source));
            source = nullptr;
        }
    }
    if (source) {
        source->end();  // the loop has ended: the source never runs
        return;
    }
    state_->wake();
}

void LocalSocketLoop::wake() {
    state_->wake();
}

void LocalSocketLoop::run(const std::shared_ptr<State>& state, LocalSocketLoop* loop) {
    std::vector<std::shared_ptr<Source>> sources;
    std::vector<std::size_t> starts;  // where each source's descriptors begin
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<std::function<void()>>> watchers;
    std::deque<rt::Job> batch;
    const auto finishTurn = [&] {
        {
            std::lock_guard lock(state->mutex);
            ++state->turns;
        }
        state->turned.notify_all();
    };
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            if (state->stopping) break;
            batch.swap(state->jobs);
            for (auto& each : state->added) sources.push_back(std::move(each));
            state->added.clear();
            watchers.clear();
            fds.assign(1, {state->wakeFd.get(), POLLIN, 0});
            for (const auto& [fd, callback] : state->watches) {
                fds.push_back({fd, POLLIN, 0});
                watchers.push_back(callback);
            }
        }
        const std::size_t watched = fds.size();
        for (auto& job : batch) {
            loop->runJob(job, "local-socket loop job");
            job = nullptr;
            if (state->stopped()) break;  // the loop's owner may have gone inside the job
        }
        batch.clear();
        if (state->stopped()) break;
        std::optional<Clock::time_point> next;
        starts.clear();
        std::erase_if(sources, [&](const std::shared_ptr<Source>& source) {
            const std::size_t start = fds.size();
            if (source->prepare(fds, next)) {
                starts.push_back(start);
                return false;
            }
            fds.resize(start);
            source->end();
            return true;
        });
        const int timeout = next ? pollTimeoutUntil(*next) : kPollWithoutLimit;
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                [[maybe_unused]] const auto read = ::read(state->wakeFd.get(), &count, sizeof count);
            }
            for (std::size_t i = 1; i < watched; ++i) {
                if (fds[i].revents == 0) continue;
                {
                    // Unwatched since this turn began: not called.
                    std::lock_guard lock(state->mutex);
                    if (std::none_of(state->watches.begin(), state->watches.end(),
                                     [&](const auto& each) { return each.second == watchers[i - 1]; }))
                        continue;
                }
                (*watchers[i - 1])();
                if (state->stopped()) break;
            }
            for (std::size_t i = 0; i < sources.size() && !state->stopped(); ++i) {
                const std::size_t end = i + 1 < sources.size() ? starts[i + 1] : fds.size();
                sources[i]->dispatch(std::span<const pollfd>(fds.data() + starts[i], end - starts[i]));
            }
        }
        finishTurn();
    }
    // Ended: the sources still on it end as if stopped, and nothing waits for a turn any more.
    std::vector<std::shared_ptr<Source>> left;
    {
        std::lock_guard lock(state->mutex);
        state->ended = true;
        left.swap(state->added);
        state->watches.clear();
    }
    for (auto& source : sources) source->end();
    for (auto& source : left) source->end();
    finishTurn();
}

}  // namespace platform::localsocket
