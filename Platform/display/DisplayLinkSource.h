// DisplayLinkSource: the stand-in for the platform's display link: a ticking source at the active display's
// refresh rate that calls its output callback once per frame on a thread of its own. Frames are kept on a
// fixed schedule from the start (a late frame does not move the next one); a frame more than one period
// late is dropped, as a display drops a missed refresh.
// Threading: start, stop and setOutputCallback on any thread but the link's own; the output callback runs
// on the link's thread, one frame at a time. stop() called from inside the output callback only asks the
// thread to end after the callback returns (it cannot wait for itself).
// Lifetime: owned by its creator; stop() and the destructor wait for the thread, so no output callback is
// running once either has returned (except for the stop() from inside the callback, see above). The
// destructor must not run on the link's own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace platform::display {

class DisplayLinkSource {
  public:
    // Answers 0 for success; the value is the platform's status, which the link does not act on.
    using OutputCallback = int (*)(DisplayLinkSource& link, void* context);

    static constexpr int kSuccess = 0;
    static constexpr int kInvalidArgument = -6661;

    // A link for all active displays: the X display's current mode rate (`displayName` empty: $DISPLAY),
    // else 60 Hz. Absent when the rate is not a positive finite number.
    static std::unique_ptr<DisplayLinkSource> createWithActiveDisplays(const std::string& displayName = "");
    explicit DisplayLinkSource(double refreshRate);
    ~DisplayLinkSource();
    DisplayLinkSource(const DisplayLinkSource&) = delete;
    DisplayLinkSource& operator=(const DisplayLinkSource&) = delete;

    void setOutputCallback(OutputCallback callback, void* context);
    // Starts ticking, the first frame one period from now; a running link stays as it is. False when the
    // thread cannot be made.
    bool start();
    void stop();
    bool isRunning() const;

    double nominalRefreshRate() const { return refreshRate_; }
    std::uint64_t framesDelivered() const { return frames_.load(); }

  private:
    void run(std::chrono::steady_clock::time_point first);

    const double refreshRate_;
    const std::chrono::steady_clock::duration period_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;              // guarded by mutex_
    OutputCallback callback_ = nullptr;  // guarded by mutex_
    void* context_ = nullptr;            // guarded by mutex_
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    std::atomic<std::uint64_t> frames_{0};
};

}  // namespace platform::display
