// XPCSocketLoop: the thread of one XPC connection or listener. It waits for its socket to become readable
// and for jobs posted to it, and is an executor: a connection's queue runs on it, so a message is read and
// handled on one thread without a hop, as the platform's queues run an event source's handler on the thread
// that received the event. Jobs posted from the loop's own thread run after the current turn.
// Threading: post(), watch() and setReading() from any thread; the events run on the loop.
// Lifetime: owned by its connection or listener. stop() ends the thread after the event or job it runs now
// and drops jobs still queued; no event and no job runs after it. The destructor stops and joins the
// thread; an owner destroyed on the loop's own thread hands the loop to another thread to destroy.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/runtime/Executor.h"

namespace platform {

class XPCSocketLoop final : public rt::Executor {
  public:
    struct Events {
        std::function<void()> readable;  // the watched socket has bytes, a connection or its end
    };

    XPCSocketLoop(std::string name, Events events);
    ~XPCSocketLoop() override;
    XPCSocketLoop(const XPCSocketLoop&) = delete;
    XPCSocketLoop& operator=(const XPCSocketLoop&) = delete;

    void post(rt::Job job) override;
    void stop();

    // The socket to wait on (not owned; -1: none). Reading starts paused.
    void watch(int fd);
    void setReading(bool reading);

    bool onLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  private:
    struct State;
    static void run(const std::shared_ptr<State>& state, XPCSocketLoop* loop);
    void wake();

    std::shared_ptr<State> state_;
    Events events_;
    std::thread thread_;
};

// Runs `end` on a short-lived thread of its own: an owner destroyed inside its own job ends its queue and
// loop there. Without a thread to be had, `end` is dropped unrun (what it would end is left, never
// ended under the job that runs now) and the process goes on.
void endElsewhere(std::function<void()> end) noexcept;

}  // namespace platform
