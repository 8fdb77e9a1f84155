// DisplayLinkSource: the stand-in for the platform's display link: a ticking source at the active display's
// refresh rate that calls its output callback once per frame on a thread of its own. Frames are kept on a
// fixed schedule from the start (a late frame does not move the next one); a frame more than one period
// late is dropped, as a display drops a missed refresh.
// Threading: start, stop and setOutputCallback on any thread, the link's own included; the output callback
// runs on the link's thread, one frame at a time. stop() called from inside the output callback only asks the
// thread to end after the callback returns (it cannot wait for itself); start() from inside it takes that
// back, and the same thread goes on ticking.
// Lifetime: owned by its creator; stop() and the destructor wait for the thread, so no output callback is
// running once either has returned (except from inside the callback, see above). Destroyed from inside its
// own callback, the link lets its thread end on its own after the callback returns, without touching the
// destroyed link again.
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

    // True on the link's own thread, that is inside its output callback.
    bool onOwnThread() const { return state_->threadId.load() == std::this_thread::get_id(); }

    double nominalRefreshRate() const { return refreshRate_; }
    std::uint64_t framesDelivered() const { return state_->frames.load(); }

    // What the link's thread uses; it shares it, so it outlives a link destroyed from its callback.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool stopping = false;              // guarded by mutex
        OutputCallback callback = nullptr;  // guarded by mutex
        void* context = nullptr;            // guarded by mutex
        DisplayLinkSource* link = nullptr;  // guarded by mutex; null once the link is gone
        std::atomic<std::thread::id> threadId{};
        std::atomic<std::uint64_t> frames{0};
    };

  private:
    static void run(std::shared_ptr<State> state, std::chrono::steady_clock::duration period,
                    std::chrono::steady_clock::time_point first);
    const double refreshRate_;
    const std::chrono::steady_clock::duration period_;
    const std::shared_ptr<State> state_;
    std::thread thread_;  // guarded by state_->mutex
};

}  // namespace platform::display
