#include "Platform/power/PowerSources.h"

#include <utility>

#include "Platform/power/PowerSupplyReader.h"

namespace platform::power {
namespace {
constexpr const char* kPowerSourcesChanged = "PowerSourcesChanged";
constexpr const char* kRootDomainMatched = "RootDomainMatched";
}  // namespace

PowerSources& PowerSources::shared() {
    static PowerSources* sources = [] {
        auto* made = new PowerSources();  // lives as long as the process
        made->install(readPowerSupplies());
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

PowerSources::~PowerSources() {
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
