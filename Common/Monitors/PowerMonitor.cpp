#include "Common/Monitors/PowerMonitor.h"

#include <utility>

#include "Platform/runtime/Runtime.h"

using platform::PlistValue;
using platform::power::PowerTable;
using platform::power::RootDomainSetupStep;

PowerMonitor::PowerMonitor(Private, platform::power::PowerSources& sources, rt::Executor& runLoop)
    : MonitorCore("PowerMonitor"), sources_(sources), runLoop_(runLoop) {}

std::shared_ptr<PowerMonitor> PowerMonitor::create(platform::power::PowerSources& sources,
                                                   rt::Executor* runLoop) {
    return std::make_shared<PowerMonitor>(Private{}, sources, runLoop ? *runLoop : rt::mainExecutor());
}

PowerMonitor::~PowerMonitor() = default;

PowerMonitor::PowerMethod PowerMonitor::currentPowerMethod() const {
    const double estimate = sources_.table().timeRemainingEstimate;
    if (estimate == platform::power::kTimeRemainingUnlimited) return PowerMethod::ac();
    if (estimate == platform::power::kTimeRemainingUnknown) return PowerMethod::unknown();
    return PowerMethod::battery();
}

PowerMonitor::PowerMethod PowerMonitor::powerSourceInfo() const {
    const PowerTable table = sources_.table();
    if (!table.powerSourcesInfo || !table.powerSourcesList) return PowerMethod::unknown();
    const PlistValue::Array* sources = table.powerSourcesList->asArray();
    if (!sources || sources->empty()) return PowerMethod::unknown();
    for (const PlistValue& source : *sources) {
        const PlistValue::Dictionary* description = source.asDictionary();
        if (!description) continue;
        const auto stateEntry = description->find("Power Source State");
        if (stateEntry == description->end() || !stateEntry->second.asText()) continue;
        const std::string& state = *stateEntry->second.asText();
        if (state == "AC Power") return PowerMethod::ac();
        if (state == "Battery Power") {
            const auto capacity = description->find("Current Capacity");
            const std::int64_t* charge =
                capacity == description->end() ? nullptr : capacity->second.asInteger();
            return PowerMethod::battery(charge ? std::optional<std::int64_t>(*charge) : std::nullopt);
        }
    }
    return PowerMethod::unknown();
}

PowerMonitor::PowerState PowerMonitor::powerState() const {
    const PowerTable table = sources_.table();
    if (!table.rootDomainAvailable) throw Error(Error::ioServiceIsUnavailable{});
    if (table.registryReturnCode != 0)
        throw Error(Error::failedToRetrieveIORegistryProperties{table.registryReturnCode});
    const PlistValue::Dictionary* properties =
        table.rootDomainProperties ? table.rootDomainProperties->asDictionary() : nullptr;
    if (!properties) throw Error(Error::failedToGetIORegistryProperties{});
    const auto management = properties->find("IOPowerManagement");
    if (management == properties->end() || !management->second.asDictionary()) {
        throw Error(Error::failedToGetPowerManagementProperties{});
    }
    const PlistValue::Dictionary& entries = *management->second.asDictionary();

    PowerState result = PowerState::unknown;
    if (const auto current = entries.find("CurrentPowerState"); current != entries.end()) {
        if (const std::int64_t* value = current->second.asInteger()) {
            if (*value == 0) {
                result = PowerState::shutdown;
            } else if (*value >= 1 && *value <= 3) {
                result = PowerState::suspended;
            } else if (*value == 4) {
                result = PowerState::normal;
            }
        }
    }
    if (const auto system = entries.find("SystemState"); system != entries.end() && system->second.asText()) {
        if (auto state = IOPMrootDomain::systemStateFromRawValue(*system->second.asText())) {
            result = IOPMrootDomain::powerState(*state);
        }
    }
    return result;
}

rt::Task<void> PowerMonitor::start(PowerMethodCallback powerMethodChangedCallback,
                                   PowerStateCallback powerStateChangedCallback) {
    co_await rt::hopTo(executor_);
    if (started_) throw Error(Error::invalidState{"started"});

    // Each observation ends with its token, so a step that fails leaves nothing of the earlier ones attached.
    auto powerSource = sources_.addPowerSourceObserver(runLoop_, eventStarter(EventKind::powerSources));
    if (!powerSource) throw Error(Error::runLoopSourceCreationFailed{});

    RootDomainSetupStep failed = RootDomainSetupStep::notificationPort;
    auto rootDomain = sources_.addRootDomainObserver(runLoop_, eventStarter(EventKind::rootDomain), failed);
    if (!rootDomain) {
        switch (failed) {
            case RootDomainSetupStep::notificationPort:
                throw Error(Error::failedToCreatePort{});
            case RootDomainSetupStep::portRunLoopSource:
                throw Error(Error::runLoopSourceCreationFailed{});
            case RootDomainSetupStep::matchingDictionary:
                throw Error(Error::failedToRetrieveServiceDictionary{});
        }
    }

    // The workspace's notices are taken on the posting thread and handed on as tasks at once.
    platform::NotificationCenter& workspace = sources_.workspaceCenter();
    std::vector<platform::Cancellable> workspaceObservers;
    const std::pair<const char*, EventKind> notices[] = {
        {platform::power::kWorkspaceWillSleepNotification, EventKind::willSleep},
        {platform::power::kWorkspaceDidWakeNotification, EventKind::didWake},
        {platform::power::kWorkspaceWillPowerOffNotification, EventKind::willPowerOff},
    };
    for (const auto& [name, kind] : notices) {
        workspaceObservers.push_back(
            workspace.addObserver(name, rt::InlineExecutor::shared(),
                                  [start = eventStarter(kind)](const platform::Notification&) { start(); }));
    }

    started_.emplace(Started{std::move(powerMethodChangedCallback), std::move(powerStateChangedCallback),
                             std::move(*powerSource), std::move(*rootDomain), std::move(workspaceObservers)});
}

rt::Task<void> PowerMonitor::stop() {
    return stopStarted(started_, Error(Error::invalidState{"stopped"}));
}

rt::Task<void> PowerMonitor::handleEvent(std::shared_ptr<PowerMonitor> self, EventKind kind) {
    co_await rt::hopTo(self->executor_);
    if (!self->started_) co_return;
    switch (kind) {
        case EventKind::powerSources: {
            PowerMethodCallback callback = self->started_->powerMethodChanged;
            if (callback) callback(self->powerSourceInfo());
            co_return;
        }
        case EventKind::rootDomain: {
            PowerState state = PowerState::unknown;
            try {
                state = self->powerState();
            } catch (const Error&) {
                state = PowerState::unknown;
            }
            PowerStateCallback callback = self->started_->powerStateChanged;
            if (callback) callback(state);
            co_return;
        }
        case EventKind::willSleep:
        case EventKind::didWake:
        case EventKind::willPowerOff: {
            const PowerState state = kind == EventKind::willSleep ? PowerState::suspended
                                     : kind == EventKind::didWake ? PowerState::normal
                                                                  : PowerState::shutdown;
            PowerStateCallback callback = self->started_->powerStateChanged;
            if (callback) callback(state);
            co_return;
        }
    }
}
