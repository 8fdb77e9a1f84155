// Reconnector: brings the stand-in's connection back after the agent went away, as the main application
// does: once started, it makes an attempt every kPause on a thread of its own until one succeeds (the
// agent, started again, answered) or it is stopped.
// Threading: start() and stop() from any thread, also from inside an attempt's callbacks; the attempt runs
// on the reconnector's thread, one at a time.
// Lifetime: owned by the stand-in; the destructor stops it and waits for its thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class Reconnector {
  public:
    static constexpr std::chrono::milliseconds kPause{100};
    // One attempt: true when the agent was reached again.
    using Attempt = std::function<bool()>;

    explicit Reconnector(Attempt attempt) : attempt_(std::move(attempt)) {}
    ~Reconnector() { stop(); }
    Reconnector(const Reconnector&) = delete;
    Reconnector& operator=(const Reconnector&) = delete;

    // Starts trying unless it already does.
    void start();
    // Stops trying and waits for an attempt under way (unless called from one).
    void stop();
    bool trying() const;

  private:
    void run();

    const Attempt attempt_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool trying_ = false;
    bool stopping_ = false;
    std::thread thread_;
};
