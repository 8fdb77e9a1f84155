/*
 * Answers a permission request from a user-defaults text instead of a prompt. The request's
 * options go into one file-wide atomic, the text becomes a granted flag and an optional error, and
 * both reach the completion through the pool executor, not inside the call.
 */
#include "Platform/usernotifications/UserNotificationCenter.h"

#include <atomic>

#include "Platform/foundation/defaults/UserDefaults.h"
#include "Platform/runtime/Runtime.h"

namespace platform::usernotifications {

namespace {

// Atomic because requests and reads may come from different threads. A later request replaces the
// value; its bits are not merged with the earlier ones.
std::atomic<std::uint32_t> lastOptions{0};

}  // namespace

UserNotificationCenter& UserNotificationCenter::current() {
    static UserNotificationCenter* const center = new UserNotificationCenter();
    return *center;
}

std::uint32_t UserNotificationCenter::lastRequestedOptions() const {
    return lastOptions.load();
}

void UserNotificationCenter::requestAuthorization(AuthorizationOptions options, Completion completion) {
    lastOptions.store(options.rawValue);
    const auto answer = UserDefaults::standard().string(kAuthorizationSettingKey).value_or("granted");
    bool granted = false;
    std::optional<PlatformError> error;
    if (answer == "granted") {
        granted = true;
    } else if (answer == "denied") {
        granted = false;
    } else if (answer == "notAllowed") {
        error = PlatformError(kErrorDomain, kErrorNotificationsNotAllowed, {},
                              "Notifications are not allowed for this application");
    } else {
        // The match is exact, so an empty text or "Granted" ends here too, with `granted` still
        // false.
        error = PlatformError(kErrorDomain, 100, {}, "The request for notification permission failed.");
    }
    rt::poolExecutor().post(
        [completion = std::move(completion), granted, error] { completion(granted, error); });
}

}  // namespace platform::usernotifications
