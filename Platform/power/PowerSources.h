// PowerSources: the in-process stand-in for the machine's power sources, its power-management root domain
// and the workspace's sleep, wake and power-off notices. It answers from a table (PowerTable) that a test,
// or the reader of the kernel's power supplies, installs, and tells observers when the sources or the root
// domain changed. The table also says which of the notification set-up steps are unavailable, so a caller's
// roll-back can be exercised. Attached to the login manager (attachLogind), it turns logind's sleep and
// power-off announcements into the workspace's notices and keeps the root domain's "SystemState" in step.
// followPowerSupplies() keeps the sources and the estimate in step with the kernel's power supplies by
// reading them again at a bounded interval.
// Threading: every member may be called from any thread; observers run on the executor they gave.
// Lifetime: shared() lives as long as the process (a running system's root domain, the kernel's power
// supplies followed, attached to logind on the system bus when there is one); an observation lasts as long
// as its Cancellable token, and no observer call starts after the token is gone. The logind connection ends
// with detachLogind() or the destructor, after which it posts nothing; so does the following of the power
// supplies with stopFollowingPowerSupplies() or the destructor.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/foundation/PropertyList.h"
#include "Platform/foundation/notifications/NotificationCenter.h"
#include "Platform/foundation/publisher/Cancellable.h"
#include "Platform/runtime/Clock.h"
#include "Platform/runtime/Executor.h"
#include "Platform/session/LogindConnection.h"

namespace platform::power {

// The remaining-time estimate's two special values, in seconds.
inline constexpr double kTimeRemainingUnlimited = -2.0;  // on mains power
inline constexpr double kTimeRemainingUnknown = -1.0;

// The workspace's notices, posted on workspaceCenter().
inline constexpr const char* kWorkspaceWillSleepNotification = "WorkspaceWillSleepNotification";
inline constexpr const char* kWorkspaceDidWakeNotification = "WorkspaceDidWakeNotification";
inline constexpr const char* kWorkspaceWillPowerOffNotification = "WorkspaceWillPowerOffNotification";

struct PowerTable {
    double timeRemainingEstimate = kTimeRemainingUnknown;
    // The power-source snapshot and its list of sources: absent when the platform gives none. Each source's
    // description is expected to be a dictionary with "Power Source State" ("AC Power", "Battery Power")
    // and "Current Capacity", but anything may stand here.
    std::optional<PlistValue> powerSourcesInfo;
    std::optional<PlistValue> powerSourcesList;
    // The root domain's registry entry: absent when there is no such service; a non-zero return code makes
    // the property read fail with that code; the properties may be absent or of any kind.
    bool rootDomainAvailable = true;
    std::int32_t registryReturnCode = 0;
    std::optional<PlistValue> rootDomainProperties;
    // Notification set-up steps that fail.
    bool powerSourceNotificationUnavailable = false;
    bool notificationPortUnavailable = false;
    bool portRunLoopSourceUnavailable = false;
    bool matchingDictionaryUnavailable = false;
};

// Where the kernel lists the machine's power supplies, and how often they are read again when followed.
inline constexpr const char* kPowerSupplyFolder = "/sys/class/power_supply";
inline constexpr rt::Duration kPowerSupplyPollInterval = std::chrono::seconds(2);

// The root domain's properties on a running system: "IOPowerManagement" with "CurrentPowerState" 4 (on)
// and "SystemState" "on".
PlistValue runningRootDomainProperties();

// The steps of observing the root domain, in order.
enum class RootDomainSetupStep { notificationPort, portRunLoopSource, matchingDictionary };

class PowerSources {
  public:
    PowerSources() = default;
    ~PowerSources();
    PowerSources(const PowerSources&) = delete;
    PowerSources& operator=(const PowerSources&) = delete;

    // The machine's own: its table is read from the kernel's power supplies at first use.
    static PowerSources& shared();

    void install(PowerTable table);
    PowerTable table() const;

    // Observers of power-source changes and of root-domain matches, run on `executor`. Absent when the
    // table marks a set-up step unavailable; the root domain's names the first failing step in `failed`.
    std::optional<Cancellable> addPowerSourceObserver(rt::Executor& executor, std::function<void()> observer);
    std::optional<Cancellable> addRootDomainObserver(rt::Executor& executor, std::function<void()> observer,
                                                     RootDomainSetupStep& failed);

    // Installs `table` and tells the matching observers, as the platform does after a change.
    void changePowerSources(PowerTable table);
    void changeRootDomain(PowerTable table);

    // Takes the power-source part of `read` (the sources and the estimate); when it differs from the table's,
    // installs it, keeping the rest of the table, and tells the power-source observers.
    void updatePowerSources(const PowerTable& read);
    // Reads the power supplies in `folder` every kPowerSupplyPollInterval on `executor` by `clock` (null: the
    // current runtime's) and updates the power sources from them. Replaces an earlier following.
    void followPowerSupplies(std::filesystem::path folder, rt::Executor& executor,
                             rt::Clock* clock = nullptr);
    void stopFollowingPowerSupplies();

    // Where the workspace posts its sleep, wake and power-off notices.
    NotificationCenter& workspaceCenter() { return workspace_; }

    // Follows the login manager on the bus `options` name: PrepareForSleep(true) posts the will-sleep notice
    // and sets "SystemState" to "sleep", PrepareForSleep(false) the did-wake notice and "on",
    // PrepareForShutdown(true) the will-power-off notice and "off". Replaces an earlier attachment; false
    // with `failure` set when the bus cannot be reached.
    bool attachLogind(const logind::LogindOptions& options, std::string* failure = nullptr);
    void detachLogind();

  private:
    void enterSystemState(const char* systemState, const char* notice);

    struct SupplyFollowing;
    std::mutex followingMutex_;  // guards following_
    std::shared_ptr<SupplyFollowing> following_;
    std::mutex logindMutex_;  // guards logind_; the connection's callbacks never take it
    std::unique_ptr<logind::LogindConnection> logind_;
    mutable std::mutex mutex_;
    PowerTable table_;
    NotificationCenter events_;
    NotificationCenter workspace_;
};

}  // namespace platform::power
