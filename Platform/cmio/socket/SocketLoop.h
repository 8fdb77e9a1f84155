// SocketLoop: the one thread that reads a process's camera sockets, and, for a program that runs all its
// work there (the camera extension), an executor and a clock as well, so that a timer tick, the jobs it
// posts and the socket writes they make run on that thread without handing anything to another one.
// - Sockets: listening sockets and connections (SocketConnection) are watched with one epoll set, whose
//   interest changes only when a connection's does (a turn costs nothing per idle connection); a readable
//   connection is read one message at a time. A lazy connection (SocketConnection::setLazy) is not
//   watched for input while a timer of the loop is due within kLazyLimit: what it sent waits until that
//   timer's turn, where the lazy connections with input (one call asks a second epoll set that holds them
//   all) are read before the due timers fire (what each has ready in one call, so a turn costs one wait,
//   one question and one read a connection that sent a few messages). When every lazy connection had input
//   at the last such turn, the question is left out and each is read at once (a read that finds nothing
//   brings the question back). So
//   the periodic frame tick of a camera reads what its viewers and its producer sent since the last one
//   without waking the thread for each message. A connection's end (hang-up, error) is seen at once either
//   way.
// - Executor: post() runs a job on the loop thread after what is already queued; a post from the loop
//   thread itself needs no wake-up. A serial executor on top of the loop may be synced from the loop thread
//   (drainableByCurrentThread).
// - Clock: the continuous and wall clocks of the system; a timer scheduled on the loop fires on the loop
//   thread (the poll waits until the earliest deadline), its job posted to the executor given.
// Threading: every member from any thread; callbacks, jobs and timer jobs run on the loop thread only.
// Lifetime: the destructor stops and joins the thread (never destroy a loop on its own thread: end() hands
// it over); connections still open are ended without onClosed, queued jobs and pending timers are dropped.
// Whatever posts to the loop or schedules on it must be gone or stopped first.
#pragma once

#include <sys/epoll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/cmio/socket/SocketConnection.h"
#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Executor.h"

namespace cmiosocket {

class SocketLoop final : public rt::Executor, public rt::Clock {
  public:
    // How far off the next timer may be for lazy connections to wait for its turn.
    static constexpr std::chrono::milliseconds kLazyLimit{50};

    explicit SocketLoop(std::string name);
    ~SocketLoop() override;
    SocketLoop(const SocketLoop&) = delete;
    SocketLoop& operator=(const SocketLoop&) = delete;

    // `onReadable` runs on the loop when the listening socket (not owned) has a connection waiting.
    void addListener(int fd, std::function<void()> onReadable);
    void add(const std::shared_ptr<SocketConnection>& connection);
    bool onLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Destroys the loop; from the loop's own thread (an owner whose last reference dropped in one of the
    // loop's callbacks) a short-lived thread does it once the callback returned.
    static void end(std::unique_ptr<SocketLoop> loop);

    // rt::Executor
    void post(rt::Job job) override;
    bool drainableByCurrentThread() const override { return onLoopThread(); }

    // rt::Clock
    rt::Instant now() const override;
    rt::WallTime wallNow() const override;
    rt::TimerHandle schedule(rt::Instant deadline, rt::Executor& executor, rt::Job job) override;

  private:
    // What the loop watches in its epoll sets (loop thread only); a listener has no connection.
    struct Watch {
        int fd = -1;
        std::shared_ptr<SocketConnection> connection;
        std::function<void()> onReadable;
        std::uint32_t events = 0;  // its interest in the main set
        bool inLazySet = false;
    };
    void run();
    void wake();
    // Lets go of the watches closed in earlier turns and brings the interest of the others up to date.
    void updateInterest(bool lazyWait);
    void setInterest(Watch& watch, std::uint32_t events);
    // Waits on the main set until `wait` (none: until something happens); the number of events.
    int waitEvents(const timespec* wait);
    // Moves the timers' time to now; the timers' own reading of an instant.
    rt::Instant syncTimers();
    void runJobs();
    void readLazy();
    void closed(Watch& watch);

    const std::string name_;
    FileDescriptor wakeFd_;
    FileDescriptor epoll_;                         // the wake-up descriptor, listeners and connections
    FileDescriptor lazyEpoll_;                     // the lazy connections, for their input
    std::vector<std::unique_ptr<Watch>> watches_;  // loop thread only
    std::vector<epoll_event> events_;              // loop thread only
    std::vector<std::pair<Watch*, std::uint32_t>> lazyReading_;  // loop thread only
    bool lazyAllReady_ = false;     // every lazy connection had input at the last lazy read; loop thread only
    std::vector<rt::Job> running_;  // loop thread only: a round of jobs
    // The pending timers, kept in a clock of their own that the loop moves to the real time each turn
    // (shifted so that its start is the loop's start).
    rt::ManualClock timers_;
    const rt::Duration shift_;
    // Connections with messages deferred to the end of the turn; loop thread only.
    std::vector<std::shared_ptr<SocketConnection>> deferred_;
    std::mutex mutex_;  // guards the fields below
    bool stopping_ = false;
    // Added and not yet taken in by the loop.
    std::vector<std::pair<int, std::function<void()>>> listeners_;
    std::vector<std::shared_ptr<SocketConnection>> connections_;
    std::vector<rt::Job> jobs_;
    std::thread thread_;
};

}  // namespace cmiosocket
