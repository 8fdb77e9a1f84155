#include "Platform/cmio/socket/SocketLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "Platform/runtime/ThreadName.h"

namespace cmiosocket {

namespace {

// Rounds of posted jobs run before the sockets are looked at again, and rounds of reading the lazy
// connections at a timer's turn (each round reads what is ready of each that filled its read in the round
// before, up to SocketConnection::kReadBatch messages in one call).
constexpr int kJobRounds = 8;
constexpr int kLazyRounds = 4;
// The longest single wait: a timer further off is waited for in steps.
constexpr rt::Duration kLongestWait = std::chrono::hours(1);

// The timers' clock starts at this instant (rt::ManualClock's start).
constexpr rt::Instant kTimersStart{std::chrono::seconds(1000)};

timespec waitFor(rt::Duration wait) {
    const auto ns = std::clamp<rt::Duration>(wait, rt::Duration::zero(), kLongestWait).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

SocketLoop::SocketLoop(std::string name)
    : name_(std::move(name)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      shift_(rt::ContinuousClock::now() - kTimersStart),
      thread_([this] { run(); }) {}

SocketLoop::~SocketLoop() {
    retire();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    std::vector<rt::Job> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(jobs_);
}

void SocketLoop::end(std::unique_ptr<SocketLoop> loop) {
    if (!loop) return;
    if (!loop->onLoopThread()) return loop.reset();
    {
        std::lock_guard lock(loop->mutex_);
        loop->stopping_ = true;
    }
    std::thread([loop = std::move(loop)]() mutable { loop.reset(); }).detach();
}

void SocketLoop::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd_.get(), &one, sizeof one);
}

void SocketLoop::addListener(int fd, std::function<void()> onReadable) {
    {
        std::lock_guard lock(mutex_);
        listeners_.emplace_back(fd, std::move(onReadable));
    }
    wake();
}

void SocketLoop::add(const std::shared_ptr<SocketConnection>& connection) {
    connection->setWake([this] { wake(); });
    connection->setDeferral([this, weak = std::weak_ptr<SocketConnection>(connection)] {
        if (!onLoopThread()) return false;
        if (auto alive = weak.lock()) deferred_.push_back(std::move(alive));
        return true;
    });
    {
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
    }
    if (!onLoopThread()) wake();
}

void SocketLoop::post(rt::Job job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    // The loop runs what was posted before it waits again.
    if (!onLoopThread()) wake();
}

rt::Instant SocketLoop::now() const {
    return rt::ContinuousClock::now();
}

rt::WallTime SocketLoop::wallNow() const {
    return std::chrono::time_point_cast<rt::Duration>(std::chrono::system_clock::now());
}

rt::TimerHandle SocketLoop::schedule(rt::Instant deadline, rt::Executor& executor, rt::Job job) {
    // In the timers' own time; a deadline too far off to shift stays the farthest one.
    rt::Instant shifted = rt::Instant::max();
    if (shift_ >= rt::Duration::zero() || deadline <= rt::Instant::max() + shift_)
        shifted = deadline - shift_;
    auto handle = timers_.schedule(shifted, executor, std::move(job));
    if (!onLoopThread()) wake();  // the loop may wait for a later deadline
    return handle;
}

rt::Instant SocketLoop::syncTimers() {
    const rt::Instant shifted = rt::ContinuousClock::now() - shift_;
    timers_.setNow(shifted);
    return timers_.now();
}

void SocketLoop::runJobs() {
    for (int round = 0; round < kJobRounds; ++round) {
        std::vector<rt::Job> jobs;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return;
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) {
            runJob(job, name_.c_str());
            job = nullptr;
        }
    }
}

void SocketLoop::closed(const std::shared_ptr<SocketConnection>& connection) {
    connection->close();
    {
        std::lock_guard lock(mutex_);
        std::erase(connections_, connection);
    }
    if (connection->onClosed) connection->onClosed();
}

void SocketLoop::readLazy() {
    std::vector<std::shared_ptr<SocketConnection>> reading;
    {
        std::lock_guard lock(mutex_);
        for (const auto& connection : connections_) {
            if (connection->lazy()) reading.push_back(connection);
        }
    }
    std::vector<pollfd> polled;
    for (int round = 0; round < kLazyRounds && !reading.empty(); ++round) {
        polled.clear();
        for (const auto& connection : reading) polled.push_back({connection->descriptor(), POLLIN, 0});
        if (::poll(polled.data(), polled.size(), 0) <= 0) return;
        // Only a connection whose read took as many messages as it could may have more.
        std::vector<std::shared_ptr<SocketConnection>> more;
        for (std::size_t i = 0; i < reading.size(); ++i) {
            const auto revents = polled[i].revents;
            if (!(revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const auto read = reading[i]->readBatch();
            if (read == SocketConnection::Read::message) {
                more.push_back(reading[i]);
            } else if (read == SocketConnection::Read::ended || (revents & (POLLHUP | POLLERR))) {
                closed(reading[i]);
            }
        }
        reading.swap(more);
    }
}

void SocketLoop::run() {
    rt::nameCurrentThread(name_);
    std::vector<pollfd> polled;
    std::vector<std::pair<int, std::function<void()>>> listeners;
    std::vector<std::shared_ptr<SocketConnection>> connections;
    for (;;) {
        runJobs();
        // What this turn's work sent, a write for each connection.
        for (auto& connection : std::exchange(deferred_, {})) connection->writeDeferred();
        bool jobsWaiting = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            listeners = listeners_;
            connections = connections_;
            jobsWaiting = !jobs_.empty();
        }
        rt::Instant now = syncTimers();
        rt::Instant next;
        const bool timer = timers_.nextDeadline(next);
        const bool lazyWait = timer && next - now <= kLazyLimit;
        polled.clear();
        polled.push_back({wakeFd_.get(), POLLIN, 0});
        for (const auto& listener : listeners) polled.push_back({listener.first, POLLIN, 0});
        for (const auto& connection : connections) {
            short events = connection->wantsWrite() ? POLLOUT : 0;
            if (!lazyWait || !connection->lazy()) events |= POLLIN;
            polled.push_back({connection->descriptor(), events, 0});
        }
        const timespec wait = waitFor(jobsWaiting ? rt::Duration::zero() : next - now);
        const int ready =
            ::ppoll(polled.data(), polled.size(), jobsWaiting || timer ? &wait : nullptr, nullptr);
        if (ready < 0 && errno != EINTR) break;
        if (polled[0].revents) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wakeFd_.get(), &count, sizeof count);
        }
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            if (polled[1 + i].revents) listeners[i].second();
        }
        for (std::size_t i = 0; i < connections.size(); ++i) {
            const auto revents = polled[1 + listeners.size() + i].revents;
            if (!revents) continue;
            auto& connection = connections[i];
            bool alive = true;
            if (revents & POLLOUT) alive = connection->flush();
            if (alive && (revents & (POLLIN | POLLHUP | POLLERR))) {
                const auto read = connection->readOne();
                // An end with nothing left to read, or a socket that fails.
                alive = read == SocketConnection::Read::message ||
                        (read == SocketConnection::Read::empty && !(revents & (POLLHUP | POLLERR)));
            }
            if (!alive) closed(connection);
        }
        now = syncTimers();
        const bool due = timers_.nextDeadline(next) && next <= now;
        // The turn lazy connections waited for: what they sent is read before the timers act on it.
        if (lazyWait && (due || ready == 0)) readLazy();
        timers_.fireDue();
    }
    std::lock_guard lock(mutex_);
    for (auto& connection : connections_) connection->close();
    connections_.clear();
}

}  // namespace cmiosocket
