// DisplayLink: calls a callback once per display refresh, on the display link's own thread, from start()
// until stop(). Each start makes a new link for the active displays at their current refresh rate.
// Threading: start() and stop() on one thread at a time, which may be the link's own: the callback may
// start, stop or destroy its own link (stop() from inside the callback only keeps later frames from calling
// it, see below); the callback runs on the link's thread and must be safe there. The stored callback is
// guarded by a mutex and copied for each frame.
// Lifetime: owned by its creator. stop() waits for the link's thread, so when it returns the callback is
// not running and never runs again; a second start() stops the previous link first. Destruction runs stop()
// and then releases the link; from inside the callback, the link's thread ends on its own once the callback
// returns.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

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
    static int outputCallback(platform::display::DisplayLinkSource& link, void* context);

    const std::string displayName_;
    std::unique_ptr<platform::display::DisplayLinkSource> displayLink_;
    std::mutex closureMutex_;
    Closure closure_;  // guarded by closureMutex_
};
