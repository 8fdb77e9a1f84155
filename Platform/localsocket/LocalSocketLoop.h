// LocalSocketLoop: one thread that waits on many descriptors at once: the local-socket servers that run on
// it (each with its listening socket, its peers and its deadlines), descriptors watched for a program (a
// signalfd, an inotify watch), and jobs posted to it, since it is an executor. A program that wants few
// threads makes one loop and lets every server run there (setProcessLoop); without one, each server makes a
// loop of its own. Servers on one loop are still served side by side, each peer one read per turn; a
// server's handlers and a watcher's callback must not block, since they hold up the others.
// Threading: every member from any thread; jobs, watchers and the servers' handlers run on the loop's
// thread, one at a time. Jobs posted from the loop's own thread run on its next turn.
// Lifetime: shared (std::shared_ptr); every server on it holds it. The last reference ends the thread
// (joined; dropped on the loop's own thread, the thread ends by itself after the current callback).
// Jobs still queued then are dropped unrun, and servers still on it are ended as by their stop().
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Platform/runtime/Executor.h"

namespace platform::localsocket {

class LocalSocketLoop final : public rt::Executor {
  public:
    using Clock = std::chrono::steady_clock;

    // What runs on the loop besides jobs and watchers: a local-socket server's core.
    class Source {
      public:
        virtual ~Source() = default;
        // Before each wait: appends the descriptors to wait on and lowers `next` to the source's next
        // deadline. False when the source has ended: it is then finished (end()) and let go.
        virtual bool prepare(std::vector<pollfd>& fds, std::optional<Clock::time_point>& next) = 0;
        // After the wait: the descriptors it appended, with what happened to them.
        virtual void dispatch(std::span<const pollfd> fds) = 0;
        // The source leaves the loop (it ended, or the loop ends).
        virtual void end() = 0;
    };

    // A loop with its thread running. Throws PlatformError when it cannot be made.
    static std::shared_ptr<LocalSocketLoop> make(std::string name);
    // The loop a server made without one of its own runs on; null (the default): every such server makes
    // its own. A program sets it once, before its first server.
    static void setProcessLoop(std::shared_ptr<LocalSocketLoop> loop);
    static std::shared_ptr<LocalSocketLoop> processLoop();

    ~LocalSocketLoop() override;
    LocalSocketLoop(const LocalSocketLoop&) = delete;
    LocalSocketLoop& operator=(const LocalSocketLoop&) = delete;

    void post(rt::Job job) override;
    // Calls `readable` on the loop each turn `fd` (not owned; kept open while watched) is readable.
    void watch(int fd, std::function<void()> readable);
    // Stops watching `fd`; off the loop's thread it returns once no callback of it runs.
    void unwatch(int fd);
    bool onLoopThread() const { return std::this_thread::get_id() == threadId_; }
    std::thread::id threadId() const { return threadId_; }

    // Runs `source` on the loop from its next turn.
    void add(std::shared_ptr<Source> source);
    // Makes the loop take a turn (a source's state changed).
    void wake();

    struct State;

  private:
    explicit LocalSocketLoop(std::string name);
    static void run(const std::shared_ptr<State>& state, LocalSocketLoop* loop);

    std::shared_ptr<State> state_;
    std::thread thread_;
    std::thread::id threadId_;
};

}  // namespace platform::localsocket
