// The values of the power monitor: how the machine is powered (PowerMethod), in which power state the system
// is (PowerState), the root domain's system-state texts and the monitor's errors.
// Threading: plain immutable values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Error/BaseErrorWithAssociatedValues.h"

namespace PowerMonitorValues {

struct PowerMethod {
    enum class Kind { battery, unknown, ac };
    Kind kind = Kind::unknown;
    std::optional<std::int64_t> charge;  // the battery's "Current Capacity"; only with `battery`

    static PowerMethod battery(std::optional<std::int64_t> charge = std::nullopt) {
        return {Kind::battery, charge};
    }
    static PowerMethod unknown() { return {Kind::unknown, std::nullopt}; }
    static PowerMethod ac() { return {Kind::ac, std::nullopt}; }
    bool operator==(const PowerMethod&) const = default;
};

enum class PowerState { unknown, suspended, normal, shutdown };

struct ErrorCases {
    struct failedToCreatePort {
        bool operator==(const failedToCreatePort&) const = default;
    };
    struct failedToGetIORegistryProperties {
        bool operator==(const failedToGetIORegistryProperties&) const = default;
    };
    struct failedToGetPowerManagementProperties {
        bool operator==(const failedToGetPowerManagementProperties&) const = default;
    };
    struct failedToRetrieveIORegistryProperties {
        std::int32_t returnCode = 0;
        bool operator==(const failedToRetrieveIORegistryProperties&) const = default;
    };
    struct failedToRetrieveServiceDictionary {
        bool operator==(const failedToRetrieveServiceDictionary&) const = default;
    };
    struct invalidState {
        std::string state;
        bool operator==(const invalidState&) const = default;
    };
    struct ioServiceIsUnavailable {
        bool operator==(const ioServiceIsUnavailable&) const = default;
    };
    struct runLoopSourceCreationFailed {
        bool operator==(const runLoopSourceCreationFailed&) const = default;
    };
};

class Error
    : public ErrorCases,
      public BaseErrorWithAssociatedValues<
          Error, ErrorCases::failedToCreatePort, ErrorCases::failedToGetIORegistryProperties,
          ErrorCases::failedToGetPowerManagementProperties, ErrorCases::failedToRetrieveIORegistryProperties,
          ErrorCases::failedToRetrieveServiceDictionary, ErrorCases::invalidState,
          ErrorCases::ioServiceIsUnavailable, ErrorCases::runLoopSourceCreationFailed> {
  public:
    using BaseErrorWithAssociatedValues::BaseErrorWithAssociatedValues;

    static std::string domain() { return "Error"; }
    static std::vector<Error> allCases();
    static std::string message(const failedToCreatePort&) { return "Failed to create notification port."; }
    static std::string message(const failedToGetIORegistryProperties&) {
        return "Failed to get I/O registry properties.";
    }
    static std::string message(const failedToGetPowerManagementProperties&) {
        return "Failed to get power management properties.";
    }
    static std::string message(const failedToRetrieveIORegistryProperties& e) {
        return "Failed to retrieve I/O registry properties (return code: " + std::to_string(e.returnCode) +
               ").";
    }
    static std::string message(const failedToRetrieveServiceDictionary&) {
        return "Failed to retrieve service dictionary.";
    }
    static std::string message(const invalidState& e) { return "Invalid state: " + e.state; }
    static std::string message(const ioServiceIsUnavailable&) { return "IO service is unavailable."; }
    static std::string message(const runLoopSourceCreationFailed&) {
        return "Run loop source creation failed.";
    }
};

}  // namespace PowerMonitorValues

// The root domain's "SystemState" texts.
namespace IOPMrootDomain {

enum class SystemState { sleep, suspended, wake, on, normal, shutdown, off };

// Exact, case-sensitive; absent for any other text.
std::optional<SystemState> systemStateFromRawValue(std::string_view rawValue);
PowerMonitorValues::PowerState powerState(SystemState state);

}  // namespace IOPMrootDomain
