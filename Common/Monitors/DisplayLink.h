// DisplayLink: calls a callback once per display refresh, on the display link's own thread, from start()
// until stop(). Each start makes a new link for the active displays at their current refresh rate.
// Threading: start() and stop() on one thread at a time, which may be the link's own: the callback may
// start, stop or destroy its own link (stop() from inside the callback only keeps later frames from calling
// it, see below); the callback runs on the link's thread and must be safe there. Never two calls at once:
// a frame that comes while a call still runs (on the thread of a link replaced from inside its callback)
// is dropped, as a missed refresh is. The stored callback is guarded by a mutex and copied for each frame.
// Lifetime: owned by its creator. stop() and destruction from outside the callback wait for every link's
// thread, those replaced from inside a callback included, so when they return the callback is not running
// and never runs again; a second start() stops the previous link first. From inside the callback, a link
// cannot wait for its own thread: a link replaced there is kept until a later start(), stop() or the
// destruction on another thread waits for it, and a link destroyed there lets that thread end on its own
// once the callback returns.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/display/DisplayLinkSource.h"

class DisplayLink {
  public:
    using Closure = std::function<void()>;

    // `displayName`: the X display whose mode sets the rate (empty: $DISPLAY; none: 60 Hz).
    explicit DisplayLink(std::string displayName = "");
    ~DisplayLink();
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    // Makes a link and starts it with `closure`; when no link can be made, nothing else happens.
    void start(Closure closure);
    // Stops the link and drops the callback; the link itself is kept. Without a link, nothing.
    void stop();

    // The running link's nominal rate, 0 without a link.
    double refreshRate() const { return displayLink_ ? displayLink_->nominalRefreshRate() : 0.0; }
    bool isRunning() const { return displayLink_ && displayLink_->isRunning(); }

  private:
    // The callback and whether a call runs; shared with each call, so a call outlives a link destroyed from
    // inside it.
    struct Calls {
        std::mutex mutex;
        Closure closure;  // guarded by mutex
        std::atomic<bool> running{false};
    };

    static int outputCallback(platform::display::DisplayLinkSource& link, void* context);
    // Waits for the threads of replaced links, but for the calling thread's own.
    void endReplacedLinks();

    const std::string displayName_;
    std::unique_ptr<platform::display::DisplayLinkSource> displayLink_;
    // Links replaced from inside their own callback, stopped; their threads are waited for from outside.
    std::vector<std::unique_ptr<platform::display::DisplayLinkSource>> replaced_;
    const std::shared_ptr<Calls> calls_;
};
