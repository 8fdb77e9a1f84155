// UserNotificationCenter: the platform's user-notification centre as far as asking for permission goes.
// The answer a person would give in the system's permission prompt comes from a setting: the standard
// user defaults' "UserNotificationAuthorization" of the asking program, one of
//   "granted" (also when the setting is absent), "denied",
//   "notAllowed" (the error UNErrorDomain 1, notifications not allowed for this application),
//   "error" (the error UNErrorDomain 100, the request failed);
// any other text counts as "error". The answer arrives on the pool, as the platform's does.
// Threading: any thread. Lifetime: current() is never destroyed; a request outlives nothing it was given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/foundation/PlatformError.h"

namespace platform::usernotifications {

inline constexpr char kErrorDomain[] = "UNErrorDomain";
inline constexpr std::int64_t kErrorNotificationsNotAllowed = 1;
inline constexpr char kAuthorizationSettingKey[] = "UserNotificationAuthorization";

struct AuthorizationOptions {
    static constexpr std::uint32_t badge = 1u << 0;
    static constexpr std::uint32_t sound = 1u << 1;
    static constexpr std::uint32_t alert = 1u << 2;
    std::uint32_t rawValue = 0;
};

class UserNotificationCenter {
  public:
    using Completion = std::function<void(bool granted, std::optional<PlatformError> error)>;

    static UserNotificationCenter& current();

    // Asks for permission; `completion` runs once on the pool with the answer.
    void requestAuthorization(AuthorizationOptions options, Completion completion);
    // The options of the last request (0 before any).
    std::uint32_t lastRequestedOptions() const;

  private:
    UserNotificationCenter() = default;
};

}  // namespace platform::usernotifications
