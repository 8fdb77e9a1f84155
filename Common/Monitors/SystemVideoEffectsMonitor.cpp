#include "Common/Monitors/SystemVideoEffectsMonitor.h"

#include <utility>

#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/Spawn.h"

using platform::videoeffects::Effect;

SystemVideoEffectsMonitor::SystemVideoEffectsMonitor(Private,
                                                     platform::videoeffects::CaptureDeviceEffects& effects)
    : effects_(effects), pool_(rt::poolExecutor()), main_(rt::mainExecutor()) {}

std::shared_ptr<SystemVideoEffectsMonitor> SystemVideoEffectsMonitor::create(
    platform::videoeffects::CaptureDeviceEffects& effects) {
    return std::make_shared<SystemVideoEffectsMonitor>(Private{}, effects);
}

SystemVideoEffectsMonitor::~SystemVideoEffectsMonitor() {
    running_.reset();
}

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
    auto timer = std::make_unique<rt::DispatchTimerSource>(pool_);
    timer->setEventHandler([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            // Started from the pool, so the task's end, which may drop the monitor's last reference, never
            // runs inside one of the monitor's own jobs.
            rt::Executor& pool = self->pool_;
            rt::spawn(pool, checkStatus(std::move(self)), "SystemVideoEffectsMonitor tick");
        }
    });
    timer->schedule(rt::currentClock().now(), kPollInterval);  // first tick at once
    timer->resume();
    running_.emplace();
    running_->timer = std::move(timer);
    running_->callback = std::move(callback);
}

rt::Task<void> SystemVideoEffectsMonitor::stop() {
    co_await rt::hopTo(executor_);
    if (!running_) throw Error(ErrorCase::notRunning);
    running_.reset();
}

rt::Task<void> SystemVideoEffectsMonitor::checkStatus(std::shared_ptr<SystemVideoEffectsMonitor> self) {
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
