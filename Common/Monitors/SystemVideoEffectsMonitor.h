// SystemVideoEffectsMonitor: watches the system-wide camera effects (portrait blur, centre stage, studio
// light, background replacement, reaction gestures). While running it reads their flags once a second and,
// when any flag changed since the last reading, calls its owner's callback and updates `status` for the
// interface on the main thread.
// Threading: as every MonitorCore (MonitorCore.h): start, stop, the comparison with the last status and the
// callback call run one at a time on the monitor's own executor. The poll timer fires on the pool. `status`
// belongs to the main thread: read and written there, and updated there by the monitor, after the
// callback's turn.
// Lifetime: as every MonitorCore: shared (create()), held weakly by its timer and its main-thread updates;
// destroying a running monitor stops it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Common/Error/BaseError.h"
#include "Common/Monitors/MonitorCore.h"
#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Executor.h"
#include "Platform/videoeffects/CaptureDeviceEffects.h"

class SystemVideoEffectsMonitor : public MonitorCore<SystemVideoEffectsMonitor> {
  public:
    struct Status {
        bool isPortraitEffectEnabled = false;
        bool isCenterStageEnabled = false;
        bool isStudioLightEnabled = false;
        bool isBackgroundReplacementEnabled = false;
        bool reactionEffectGesturesEnabled = false;
        bool operator==(const Status&) const = default;
    };

    enum class ErrorCase : std::int64_t { alreadyRunning = 0, notRunning = 1 };
    class Error : public BaseErrorEnum<Error, ErrorCase> {
      public:
        using BaseErrorEnum::BaseErrorEnum;
        static std::string domain() { return "Error"; }
        static std::string message(ErrorCase errorCase) {
            return errorCase == ErrorCase::alreadyRunning ? "The monitor is already running."
                                                          : "The monitor is not running.";
        }
    };

    using Callback = std::function<void(Status)>;

    static constexpr rt::Duration kPollInterval = std::chrono::seconds(1);

    // Stopped; `status` and the last status seen have every flag off.
    static std::shared_ptr<SystemVideoEffectsMonitor> create(
        platform::videoeffects::CaptureDeviceEffects& effects =
            platform::videoeffects::CaptureDeviceEffects::shared());
    ~SystemVideoEffectsMonitor();
    SystemVideoEffectsMonitor(const SystemVideoEffectsMonitor&) = delete;
    SystemVideoEffectsMonitor& operator=(const SystemVideoEffectsMonitor&) = delete;

    // Main thread only.
    const Status& status() const { return status_; }
    void setStatus(const Status& status) { status_ = status; }

    // The flags now: background replacement only from system version 15 on, reaction gestures from 14 on.
    static Status videoEffectsStatus(platform::videoeffects::CaptureDeviceEffects& effects);

    // Throws Error alreadyRunning when running (the running timer stays).
    rt::Task<void> start(Callback callback);
    // Throws Error notRunning when stopped.
    rt::Task<void> stop();

  private:
    struct Private {};

  public:
    SystemVideoEffectsMonitor(Private, platform::videoeffects::CaptureDeviceEffects& effects);

  private:
    struct Running {
        PollTimer timer;
        Callback callback;
    };

    friend class MonitorCore<SystemVideoEffectsMonitor>;
    // A tick: compares the flags with the last reading.
    static rt::Task<void> handleEvent(std::shared_ptr<SystemVideoEffectsMonitor> self);

    platform::videoeffects::CaptureDeviceEffects& effects_;
    rt::Executor& main_;
    Status status_;                   // main thread only
    std::optional<Running> running_;  // own executor only
    Status lastSeenStatus_;           // own executor only; kept across stop
};
