#include "Common/Monitors/DisplayLink.h"

#include <utility>

using platform::display::DisplayLinkSource;

DisplayLink::DisplayLink(std::string displayName) : displayName_(std::move(displayName)) {}

DisplayLink::~DisplayLink() {
    stop();
    displayLink_.reset();
}

void DisplayLink::start(Closure closure) {
    // A link that still runs is stopped (and its thread joined) before the next one exists.
    stop();
    displayLink_ = DisplayLinkSource::createWithActiveDisplays(displayName_);
    if (!displayLink_) return;
    {
        std::lock_guard lock(closureMutex_);
        closure_ = std::move(closure);
    }
    displayLink_->setOutputCallback(&DisplayLink::outputCallback, this);
    displayLink_->start();
}

void DisplayLink::stop() {
    if (!displayLink_) return;
    displayLink_->stop();
    std::lock_guard lock(closureMutex_);
    closure_ = nullptr;
}

int DisplayLink::outputCallback(DisplayLinkSource&, void* context) {
    if (!context) return DisplayLinkSource::kInvalidArgument;
    auto* self = static_cast<DisplayLink*>(context);
    Closure closure;
    {
        std::lock_guard lock(self->closureMutex_);
        closure = self->closure_;
    }
    if (closure) closure();
    return DisplayLinkSource::kSuccess;
}
