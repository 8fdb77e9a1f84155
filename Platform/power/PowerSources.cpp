#include "Platform/power/PowerSources.h"

#include <utility>

#include "Platform/power/PowerSupplyReader.h"
#include "Platform/runtime/DispatchQueue.h"
#include "Platform/runtime/Runtime.h"

namespace platform::power {
namespace {
constexpr const char* kPowerSourcesChanged = "PowerSourcesChanged";
constexpr const char* kRootDomainMatched = "RootDomainMatched";
}  // namespace

PlistValue runningRootDomainProperties() {
    return PlistValue(PlistValue::Dictionary{
        {"IOPowerManagement", PlistValue(PlistValue::Dictionary{{"CurrentPowerState", PlistValue(4)},
                                                                {"SystemState", PlistValue("on")}})}});
}

// One following of the power supplies: its timer, and the sources it updates until it is stopped.
struct PowerSources::SupplyFollowing {
    std::filesystem::path folder;
    std::unique_ptr<rt::DispatchTimerSource> timer;
    std::mutex mutex;                 // held while an update runs, so stopping waits for it
    PowerSources* sources = nullptr;  // guarded by mutex; null once stopped
};

PowerSources& PowerSources::shared() {
    static PowerSources* sources = [] {
        auto* made = new PowerSources();  // lives as long as the process
        PowerTable table = readPowerSupplies(kPowerSupplyFolder);
        table.rootDomainProperties = runningRootDomainProperties();
        made->install(std::move(table));
        // The process's own pool and clock, whichever runtime is current at first use.
        rt::Runtime& process = rt::Runtime::processDefault();
        made->followPowerSupplies(kPowerSupplyFolder, process.pool, &process.clock);
        made->attachLogind({});  // without a system bus, no sleep notices: nothing else changes
        return made;
    }();
    return *sources;
}

void PowerSources::install(PowerTable table) {
    std::lock_guard lock(mutex_);
    table_ = std::move(table);
}

PowerTable PowerSources::table() const {
    std::lock_guard lock(mutex_);
    return table_;
}

std::optional<Cancellable> PowerSources::addPowerSourceObserver(rt::Executor& executor,
                                                                std::function<void()> observer) {
    if (table().powerSourceNotificationUnavailable) return std::nullopt;
    return events_.addObserver(kPowerSourcesChanged, executor,
                               [observer = std::move(observer)](const Notification&) { observer(); });
}

std::optional<Cancellable> PowerSources::addRootDomainObserver(rt::Executor& executor,
                                                               std::function<void()> observer,
                                                               RootDomainSetupStep& failed) {
    const PowerTable current = table();
    if (current.notificationPortUnavailable) {
        failed = RootDomainSetupStep::notificationPort;
        return std::nullopt;
    }
    if (current.portRunLoopSourceUnavailable) {
        failed = RootDomainSetupStep::portRunLoopSource;
        return std::nullopt;
    }
    if (current.matchingDictionaryUnavailable) {
        failed = RootDomainSetupStep::matchingDictionary;
        return std::nullopt;
    }
    return events_.addObserver(kRootDomainMatched, executor,
                               [observer = std::move(observer)](const Notification&) { observer(); });
}

void PowerSources::changePowerSources(PowerTable table) {
    install(std::move(table));
    events_.post(Notification{kPowerSourcesChanged, this, {}});
}

void PowerSources::changeRootDomain(PowerTable table) {
    install(std::move(table));
    events_.post(Notification{kRootDomainMatched, this, {}});
}

void PowerSources::updatePowerSources(const PowerTable& read) {
    {
        std::lock_guard lock(mutex_);
        if (table_.timeRemainingEstimate == read.timeRemainingEstimate &&
            table_.powerSourcesInfo == read.powerSourcesInfo &&
            table_.powerSourcesList == read.powerSourcesList)
            return;
        table_.timeRemainingEstimate = read.timeRemainingEstimate;
        table_.powerSourcesInfo = read.powerSourcesInfo;
        table_.powerSourcesList = read.powerSourcesList;
    }
    events_.post(Notification{kPowerSourcesChanged, this, {}});
}

void PowerSources::followPowerSupplies(std::filesystem::path folder, rt::Executor& executor,
                                       rt::Clock* clock) {
    stopFollowingPowerSupplies();
    auto following = std::make_shared<SupplyFollowing>();
    following->folder = std::move(folder);
    following->sources = this;
    following->timer = std::make_unique<rt::DispatchTimerSource>(executor, clock);
    following->timer->setEventHandler([weak = std::weak_ptr<SupplyFollowing>(following)] {
        const auto alive = weak.lock();
        if (!alive) return;
        const PowerTable read = readPowerSupplies(alive->folder);
        std::lock_guard lock(alive->mutex);
        if (alive->sources) alive->sources->updatePowerSources(read);
    });
    rt::Clock& ticking = clock ? *clock : rt::currentClock();
    following->timer->schedule(ticking.now() + kPowerSupplyPollInterval, kPowerSupplyPollInterval);
    following->timer->resume();
    std::lock_guard lock(followingMutex_);
    following_ = std::move(following);
}

void PowerSources::stopFollowingPowerSupplies() {
    std::shared_ptr<SupplyFollowing> following;
    {
        std::lock_guard lock(followingMutex_);
        following = std::move(following_);
    }
    if (!following) return;
    following->timer->cancel();
    std::lock_guard lock(following->mutex);  // waits for an update under way
    following->sources = nullptr;
}

PowerSources::~PowerSources() {
    stopFollowingPowerSupplies();
    detachLogind();
}

bool PowerSources::attachLogind(const logind::LogindOptions& options, std::string* failure) {
    std::lock_guard attaching(logindMutex_);
    std::unique_ptr<logind::LogindConnection> previous = std::move(logind_);
    previous.reset();  // joined before the new one starts
    logind::LogindEvents events;
    events.prepareForSleep = [this](bool starting) {
        if (starting) {
            enterSystemState("sleep", kWorkspaceWillSleepNotification);
        } else {
            enterSystemState("on", kWorkspaceDidWakeNotification);
        }
    };
    events.prepareForShutdown = [this](bool starting) {
        if (starting) enterSystemState("off", kWorkspaceWillPowerOffNotification);
    };
    logind_ = logind::LogindConnection::open(options, std::move(events), failure);
    return logind_ != nullptr;
}

void PowerSources::detachLogind() {
    std::unique_ptr<logind::LogindConnection> connection;
    {
        std::lock_guard attaching(logindMutex_);
        connection = std::move(logind_);
    }
    connection.reset();  // joins its thread outside the lock its callbacks never take
}

void PowerSources::enterSystemState(const char* systemState, const char* notice) {
    {
        std::lock_guard lock(mutex_);
        PlistValue::Dictionary properties;
        if (table_.rootDomainProperties && table_.rootDomainProperties->asDictionary())
            properties = *table_.rootDomainProperties->asDictionary();
        PlistValue::Dictionary management;
        if (const auto found = properties.find("IOPowerManagement");
            found != properties.end() && found->second.asDictionary()) {
            management = *found->second.asDictionary();
        }
        management["SystemState"] = PlistValue(systemState);
        properties["IOPowerManagement"] = PlistValue(std::move(management));
        table_.rootDomainProperties = PlistValue(std::move(properties));
    }
    workspace_.post(Notification{notice, this, {}});
}

}  // namespace platform::power
