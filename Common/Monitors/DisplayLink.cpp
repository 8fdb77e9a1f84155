#include "Common/Monitors/DisplayLink.h"

#include <algorithm>
#include <utility>

using platform::display::DisplayLinkSource;

DisplayLink::DisplayLink(std::string displayName)
    : displayName_(std::move(displayName)), calls_(std::make_shared<Calls>()) {}

DisplayLink::~DisplayLink() {
    stop();
    displayLink_.reset();
    replaced_.clear();  // only the calling thread's own link can be left, and it is let go
}

void DisplayLink::start(Closure closure) {
    // A link that still runs is stopped (and its thread joined) before the next one exists; from inside
    // its own callback it is only told to stop, and kept until its thread can be waited for.
    stop();
    if (displayLink_ && displayLink_->onOwnThread()) replaced_.push_back(std::move(displayLink_));
    displayLink_ = DisplayLinkSource::createWithActiveDisplays(displayName_);
    if (!displayLink_) return;
    {
        std::lock_guard lock(calls_->mutex);
        calls_->closure = std::move(closure);
    }
    displayLink_->setOutputCallback(&DisplayLink::outputCallback, this);
    displayLink_->start();
}

void DisplayLink::stop() {
    if (displayLink_) {
        displayLink_->stop();
        std::lock_guard lock(calls_->mutex);
        calls_->closure = nullptr;
    }
    endReplacedLinks();
}

void DisplayLink::endReplacedLinks() {
    // Destroying a link from another thread than its own waits for that thread; a replaced link is
    // stopped, so it ends once a call that still runs returns (a new call of any link is not made then).
    std::erase_if(replaced_,
                  [](const std::unique_ptr<DisplayLinkSource>& link) { return !link->onOwnThread(); });
}

int DisplayLink::outputCallback(DisplayLinkSource&, void* context) {
    if (!context) return DisplayLinkSource::kInvalidArgument;
    const std::shared_ptr<Calls> calls = static_cast<DisplayLink*>(context)->calls_;
    Closure closure;
    {
        std::lock_guard lock(calls->mutex);
        closure = calls->closure;
    }
    // A call of a replaced link that still runs keeps this frame out; it is dropped.
    if (!closure || calls->running.exchange(true)) return DisplayLinkSource::kSuccess;
    closure();
    calls->running.store(false);
    return DisplayLinkSource::kSuccess;
}
