// The capture-authorisation status of the platform's media-capture framework, as a raw value with the
// platform's default text form.
// Threading: plain values.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct AVAuthorizationStatus {
    std::int64_t rawValue = 0;

    static constexpr std::int64_t notDetermined = 0;
    static constexpr std::int64_t restricted = 1;
    static constexpr std::int64_t denied = 2;
    static constexpr std::int64_t authorized = 3;

    bool operator==(const AVAuthorizationStatus&) const = default;
};

// The platform's default text of a status value: "AVAuthorizationStatus(rawValue: N)".
inline std::string defaultDescription(AVAuthorizationStatus status) {
    return "AVAuthorizationStatus(rawValue: " + std::to_string(status.rawValue) + ")";
}

}  // namespace platform
