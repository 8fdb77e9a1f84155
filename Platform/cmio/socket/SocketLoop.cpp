#include "Platform/cmio/socket/SocketLoop.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

FileDescriptor makeEpoll() {
    return FileDescriptor(::epoll_create1(EPOLL_CLOEXEC));
}

// Whether the kernel takes a wait of the main set to the nanosecond (epoll_pwait2); without it, a ppoll on
// the set waits and a wait of no time takes the events.
std::atomic<bool> preciseWaitMissing{false};

}  // namespace

SocketLoop::SocketLoop(std::string name)
    : name_(std::move(name)),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      epoll_(makeEpoll()),
      lazyEpoll_(makeEpoll()),
      events_(1),
      shift_(rt::ContinuousClock::now() - kTimersStart),
      thread_([this] {
          epoll_event wakeUp{};
          wakeUp.events = EPOLLIN;
          wakeUp.data.ptr = nullptr;
          ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wakeFd_.get(), &wakeUp);
          run();
      }) {}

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
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) return;
            running_.swap(jobs_);
        }
        for (auto& job : running_) {
            runJob(job, name_.c_str());
            job = nullptr;
        }
        running_.clear();  // its room is kept for the next round
    }
}

void SocketLoop::closed(Watch& watch) {
    auto connection = std::move(watch.connection);
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, watch.fd, nullptr);
    if (watch.inLazySet) ::epoll_ctl(lazyEpoll_.get(), EPOLL_CTL_DEL, watch.fd, nullptr);
    watch.inLazySet = false;
    connection->close();
    if (connection->onClosed) connection->onClosed();
}

void SocketLoop::setInterest(Watch& watch, std::uint32_t events) {
    if (events == watch.events) return;
    epoll_event interest{};
    interest.events = events;
    interest.data.ptr = &watch;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, watch.fd, &interest);
    watch.events = events;
}

void SocketLoop::updateInterest(bool lazyWait) {
    // A watch closed in an earlier turn goes (no event of the set refers to it any more).
    std::erase_if(watches_, [](const auto& watch) { return !watch->connection && !watch->onReadable; });
    for (auto& watch : watches_) {
        auto& connection = watch->connection;
        if (!connection) continue;
        const bool lazy = connection->lazy();
        if (lazy != watch->inLazySet) {
            epoll_event input{};
            input.events = EPOLLIN;
            input.data.ptr = watch.get();
            ::epoll_ctl(lazyEpoll_.get(), lazy ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, watch->fd, &input);
            watch->inLazySet = lazy;
        }
        std::uint32_t events = connection->wantsWrite() ? std::uint32_t{EPOLLOUT} : 0u;
        if (!lazyWait || !lazy) events |= EPOLLIN;
        setInterest(*watch, events);
    }
}

int SocketLoop::waitEvents(const timespec* wait) {
    const int capacity = static_cast<int>(events_.size());
    if (!preciseWaitMissing.load(std::memory_order_relaxed)) {
        const int ready = ::epoll_pwait2(epoll_.get(), events_.data(), capacity, wait, nullptr);
        if (ready >= 0 || errno != ENOSYS) return ready;
        preciseWaitMissing.store(true, std::memory_order_relaxed);
    }
    pollfd set{epoll_.get(), POLLIN, 0};
    const int ready = ::ppoll(&set, 1, wait, nullptr);
    if (ready <= 0) return ready;
    return ::epoll_wait(epoll_.get(), events_.data(), capacity, 0);
}

void SocketLoop::readLazy() {
    lazyReading_.clear();
    for (const auto& watch : watches_) {
        if (watch->inLazySet && watch->connection) lazyReading_.emplace_back(watch.get(), 0);
    }
    const std::size_t lazy = lazyReading_.size();
    if (lazy == 0) return;
    // When each had input at the last such turn (a steady stream: every viewer's release, the producer's
    // frame), each is read at once; otherwise the lazy set is asked which have input.
    if (!lazyAllReady_) {
        lazyReading_.clear();
        const int ready = ::epoll_wait(lazyEpoll_.get(), events_.data(), static_cast<int>(events_.size()), 0);
        if (ready <= 0) return;
        for (int i = 0; i < ready; ++i) {
            const epoll_event& event = events_[static_cast<std::size_t>(i)];
            lazyReading_.emplace_back(static_cast<Watch*>(event.data.ptr), event.events);
        }
    }
    bool allReady = lazyReading_.size() == lazy;
    // Only a connection whose read took as many messages as it could may have more: it is read again.
    for (int round = 0; round < kLazyRounds && !lazyReading_.empty(); ++round) {
        std::size_t kept = 0;
        for (auto [watch, events] : lazyReading_) {
            if (!watch->connection) continue;  // ended by a handler of this turn
            const auto read = watch->connection->readBatch();
            if (read == SocketConnection::Read::none && round == 0) allReady = false;
            if (read == SocketConnection::Read::message) {
                lazyReading_[kept++] = {watch, 0};
            } else if (read == SocketConnection::Read::ended || (events & (EPOLLHUP | EPOLLERR))) {
                closed(*watch);
            }
        }
        lazyReading_.resize(kept);
    }
    lazyAllReady_ = allReady;
}

void SocketLoop::run() {
    rt::nameCurrentThread(name_);
    std::vector<std::shared_ptr<SocketConnection>> writing;
    std::vector<std::pair<int, std::function<void()>>> newListeners;
    std::vector<std::shared_ptr<SocketConnection>> newConnections;
    for (;;) {
        runJobs();
        // What this turn's work sent, a write for each connection.
        writing.swap(deferred_);
        for (auto& connection : writing) connection->writeDeferred();
        writing.clear();
        bool jobsWaiting = false;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            newListeners.swap(listeners_);
            newConnections.swap(connections_);
            jobsWaiting = !jobs_.empty();
        }
        for (auto& [fd, onReadable] : newListeners) {
            watches_.push_back(
                std::make_unique<Watch>(Watch{fd, nullptr, std::move(onReadable), EPOLLIN, false}));
        }
        for (auto& connection : newConnections) {
            watches_.push_back(std::make_unique<Watch>(
                Watch{connection->descriptor(), std::move(connection), {}, 0, false}));
        }
        for (std::size_t i = watches_.size() - newListeners.size() - newConnections.size();
             i < watches_.size(); ++i) {
            epoll_event interest{};
            interest.events = watches_[i]->events;
            interest.data.ptr = watches_[i].get();
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, watches_[i]->fd, &interest);
        }
        newListeners.clear();
        newConnections.clear();
        rt::Instant now = syncTimers();
        rt::Instant next;
        const bool timer = timers_.nextDeadline(next);
        const bool lazyWait = timer && next - now <= kLazyLimit;
        updateInterest(lazyWait);
        events_.resize(watches_.size() + 1);
        const timespec wait = waitFor(jobsWaiting ? rt::Duration::zero() : next - now);
        const int ready = waitEvents(jobsWaiting || timer ? &wait : nullptr);
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < ready; ++i) {
            const auto& event = events_[static_cast<std::size_t>(i)];
            auto* watch = static_cast<Watch*>(event.data.ptr);
            if (!watch) {
                std::uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read(wakeFd_.get(), &count, sizeof count);
                continue;
            }
            if (watch->onReadable) {
                watch->onReadable();
                continue;
            }
            auto* connection = watch->connection.get();
            if (!connection) continue;
            const std::uint32_t revents = event.events;
            bool alive = true;
            if (revents & EPOLLOUT) alive = connection->flush();
            if (alive && (revents & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
                const auto read = connection->readOne();
                // An end with nothing left to read, or a socket that fails.
                alive = read == SocketConnection::Read::message ||
                        (read == SocketConnection::Read::none && !(revents & (EPOLLHUP | EPOLLERR)));
            }
            if (!alive) closed(*watch);
        }
        now = syncTimers();
        const bool due = timers_.nextDeadline(next) && next <= now;
        // The turn lazy connections waited for: what they sent is read before the timers act on it.
        if (lazyWait && (due || ready == 0)) readLazy();
        timers_.fireDue();
    }
    std::lock_guard lock(mutex_);
    for (auto& watch : watches_) {
        if (watch->connection) watch->connection->close();
    }
    for (auto& connection : connections_) connection->close();
    connections_.clear();
}

}  // namespace cmiosocket
