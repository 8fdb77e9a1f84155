#include "Common/Monitors/PowerMonitorTypes.h"

#include <array>
#include <utility>

namespace PowerMonitorValues {

std::vector<Error> Error::allCases() {
    return {failedToCreatePort{},
            failedToGetIORegistryProperties{},
            failedToGetPowerManagementProperties{},
            failedToRetrieveIORegistryProperties{0},
            failedToRetrieveServiceDictionary{},
            invalidState{""},
            ioServiceIsUnavailable{},
            runLoopSourceCreationFailed{}};
}

}  // namespace PowerMonitorValues

namespace IOPMrootDomain {

std::optional<SystemState> systemStateFromRawValue(std::string_view rawValue) {
    static constexpr std::array<std::pair<std::string_view, SystemState>, 7> kRawValues{{
        {"sleep", SystemState::sleep},
        {"suspended", SystemState::suspended},
        {"wake", SystemState::wake},
        {"on", SystemState::on},
        {"normal", SystemState::normal},
        {"shutdown", SystemState::shutdown},
        {"off", SystemState::off},
    }};
    for (const auto& [raw, state] : kRawValues) {
        if (raw == rawValue) return state;
    }
    return std::nullopt;
}

PowerMonitorValues::PowerState powerState(SystemState state) {
    using PowerMonitorValues::PowerState;
    switch (state) {
        case SystemState::sleep:
        case SystemState::suspended:
            return PowerState::suspended;
        case SystemState::wake:
        case SystemState::on:
        case SystemState::normal:
            return PowerState::normal;
        case SystemState::shutdown:
        case SystemState::off:
            return PowerState::shutdown;
    }
    return PowerState::unknown;
}

}  // namespace IOPMrootDomain
