// PowerMonitor: tells its owner how the machine is powered (mains, battery with its charge, or unknown) and
// in which power state the system is (normal, going to sleep, shutting down), on request and, while started,
// through two callbacks whenever the power sources, the power-management root domain or the workspace's
// sleep, wake and power-off notices report a change.
// Threading: a serialised object: start, stop and every callback call run one at a time on the monitor's
// own executor; each event is its own task there, so two events close together may reach the callbacks in
// either order. The platform's power-source and root-domain notices arrive on the run-loop executor given
// at creation (by default the main executor), the workspace's on the executor current when start ran (or
// the posting thread). The three queries may be called from any thread.
// Lifetime: shared (create()). Nothing the platform holds keeps the monitor alive: every observation refers
// to it weakly and ends with it. Destroying a started monitor stops it: its observations end and no
// callback runs after the destructor (an event task in flight holds the monitor until it has run).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Common/Monitors/PowerMonitorTypes.h"
#include "Platform/foundation/publisher/Cancellable.h"
#include "Platform/power/PowerSources.h"
#include "Platform/runtime/Executor.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Task.h"

class PowerMonitor : public std::enable_shared_from_this<PowerMonitor> {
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

    // What an observation runs where the platform delivers: a task for the event, if the monitor still
    // exists.
    std::function<void()> eventStarter(EventKind kind);
    static rt::Task<void> handleEvent(std::shared_ptr<PowerMonitor> self, EventKind kind);

    platform::power::PowerSources& sources_;
    rt::Executor& runLoop_;
    rt::Executor& pool_;
    rt::SerialExecutor executor_{"PowerMonitor"};
    std::optional<Started> started_;  // own executor only
};
