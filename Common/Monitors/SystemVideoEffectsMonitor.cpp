#include "Common/Monitors/SystemVideoEffectsMonitor.h"

#include <utility>

#include "Platform/runtime/Runtime.h"

using platform::videoeffects::Effect;

SystemVideoEffectsMonitor::SystemVideoEffectsMonitor(Private,
                                                     platform::videoeffects::CaptureDeviceEffects& effects)
    : MonitorCore("SystemVideoEffectsMonitor", "tick"), effects_(effects), main_(rt::mainExecutor()) {}

std::shared_ptr<SystemVideoEffectsMonitor> SystemVideoEffectsMonitor::create(
    platform::videoeffects::CaptureDeviceEffects& effects) {
    return std::make_shared<SystemVideoEffectsMonitor>(Private{}, effects);
}

SystemVideoEffectsMonitor::~SystemVideoEffectsMonitor() = default;

SystemVideoEffectsMonitor::Status SystemVideoEffectsMonitor::videoEffectsStatus(
    platform::videoeffects::CaptureDeviceEffects& effects) {
    const int major = effects.operatingSystemVersion().majorVersion;
    Status status;
    status.isPortraitEffectEnabled = effects.isEnabled(Effect::portrait);
    status.isCenterStageEnabled = effects.isEnabled(Effect::centerStage);
    status.isStudioLightEnabled = effects.isEnabled(Effect::studioLight);
    status.isBackgroundReplacementEnabled = major >= 15 && effects.isEnabled(Effect::backgroundReplacement);
    status.reactionEffectGesturesEnabled = major >= 14 && effects.isEnabled(Effect::reactionEffectGestures);
    return status;
}

rt::Task<void> SystemVideoEffectsMonitor::start(Callback callback) {
    co_await rt::hopTo(executor_);
    if (running_) throw Error(ErrorCase::alreadyRunning);
    running_.emplace(Running{PollTimer(pool_, kPollInterval, eventStarter()), std::move(callback)});
}

rt::Task<void> SystemVideoEffectsMonitor::stop() {
    return stopStarted(running_, Error(ErrorCase::notRunning));
}

rt::Task<void> SystemVideoEffectsMonitor::handleEvent(std::shared_ptr<SystemVideoEffectsMonitor> self) {
    co_await rt::hopTo(self->executor_);
    const Status status = videoEffectsStatus(self->effects_);
    if (!self->running_ || status == self->lastSeenStatus_) co_return;
    self->lastSeenStatus_ = status;
    self->main_.post([weak = std::weak_ptr(self), status] {
        if (auto monitor = weak.lock()) monitor->status_ = status;
    });
    Callback callback = self->running_->callback;
    if (callback) callback(status);
}
