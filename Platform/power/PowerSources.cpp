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

}  // namespace platform::power
