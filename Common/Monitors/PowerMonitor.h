// PowerMonitor: tells its owner how the machine is powered (mains, battery with its charge, or unknown) and
// in which power state the system is (normal, going to sleep, shutting down), on request and, while started,
// through two callbacks whenever the power sources, the power-management root domain or the workspace's
// sleep, wake and power-off notices report a change.
// Threading: as every MonitorCore (MonitorCore.h): start, stop and every callback call run one at a time on
// the monitor's own executor, one task per event. The platform's power-source and root-domain notices arrive
// on the run-loop executor given at creation (by default the main executor), the workspace's where they are
// posted. The three queries may be called from any thread.
// Lifetime: as every MonitorCore: shared (create()), held weakly by its observations; destroying a started
// monitor stops it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Common/Monitors/MonitorCore.h"
#include "Common/Monitors/PowerMonitorTypes.h"
#include "Platform/foundation/publisher/Cancellable.h"
#include "Platform/power/PowerSources.h"
#include "Platform/runtime/Executor.h"

class PowerMonitor : public MonitorCore<PowerMonitor> {
  public:
    using PowerMethod = PowerMonitorValues::PowerMethod;
    using PowerState = PowerMonitorValues::PowerState;
    using Error = PowerMonitorValues::Error;
    using PowerMethodCallback = std::function<void(PowerMethod)>;
    using PowerStateCallback = std::function<void(PowerState)>;

    // Stopped. `runLoop` null: the current runtime's main executor.
    static std::shared_ptr<PowerMonitor> create(
        platform::power::PowerSources& sources = platform::power::PowerSources::shared(),
        rt::Executor* runLoop = nullptr);
    ~PowerMonitor();
    PowerMonitor(const PowerMonitor&) = delete;
    PowerMonitor& operator=(const PowerMonitor&) = delete;

    // From the remaining-time estimate: unlimited gives ac, unknown gives unknown, anything else battery
    // without a charge.
    PowerMethod currentPowerMethod() const;
    // From the power-source descriptions: the first source on "AC Power" or "Battery Power" decides.
    PowerMethod powerSourceInfo() const;
    // From the root domain's "IOPowerManagement" properties; throws Error.
    PowerState powerState() const;

    // Throws Error::invalidState "started" when started, or the first failing set-up step's error, after
    // which nothing stays attached and the monitor is stopped.
    rt::Task<void> start(PowerMethodCallback powerMethodChangedCallback,
                         PowerStateCallback powerStateChangedCallback);
    // Throws Error::invalidState "stopped" when stopped.
    rt::Task<void> stop();

    // "started" or "stopped"; for diagnostics, read on the monitor's executor.
    const char* stateDescription() const { return started_ ? "started" : "stopped"; }

  private:
    struct Private {};

  public:
    PowerMonitor(Private, platform::power::PowerSources& sources, rt::Executor& runLoop);

  private:
    struct Started {
        PowerMethodCallback powerMethodChanged;
        PowerStateCallback powerStateChanged;
        platform::Cancellable powerSourceObservation;
        platform::Cancellable rootDomainObservation;
        std::vector<platform::Cancellable> workspaceObservers;  // will sleep, did wake, will power off
    };
    enum class EventKind { powerSources, rootDomain, willSleep, didWake, willPowerOff };

    friend class MonitorCore<PowerMonitor>;
    static rt::Task<void> handleEvent(std::shared_ptr<PowerMonitor> self, EventKind kind);

    platform::power::PowerSources& sources_;
    rt::Executor& runLoop_;
    std::optional<Started> started_;  // own executor only
};
