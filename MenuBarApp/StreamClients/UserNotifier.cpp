/*
 * Wraps the callback-style permission request in a continuation so that a task can await it, then
 * sorts the answer into log lines. The request keeps no state between calls.
 */
#include "MenuBarApp/StreamClients/UserNotifier.h"

#include "MenuBarApp/RemoteControl/AgentLog.h"
#include "Platform/runtime/Continuation.h"
#include "Platform/usernotifications/UserNotificationCenter.h"

namespace un = platform::usernotifications;

namespace {

// A continuation resumes with a single value, so both callback arguments travel together.
struct Answer {
    bool granted = false;
    std::optional<platform::PlatformError> error;
};

}  // namespace

rt::Task<void> UserNotifier::requestPermission() const {
    const Answer answer = co_await rt::withCheckedContinuation<Answer>(
        "UserNotifier.requestPermission", [](rt::CheckedContinuation<Answer> continuation) {
            un::UserNotificationCenter::current().requestAuthorization(
                {un::AuthorizationOptions::alert | un::AuthorizationOptions::sound},
                [continuation](bool granted, std::optional<platform::PlatformError> error) mutable {
                    // The continuation is resumed once, with whatever the callback brings; a
                    // failure is passed on as data and not thrown.
                    continuation.resume(Answer{granted, std::move(error)});
                });
        });
    logOutcome(answer.granted, answer.error);
}

void UserNotifier::logOutcome(bool granted, const std::optional<platform::PlatformError>& error) {
    // The error decides first: granted is looked at only when there is none.
    if (!error) {
        agentlog::message(
            granted ? "User granted notification permission." : "User denied notification permission.",
            LogLevel::info);
        return;
    }
    // The domain is compared along with the code, since a code has a meaning only within its
    // domain.
    if (error->domain() == un::kErrorDomain && error->code() == un::kErrorNotificationsNotAllowed) {
        agentlog::message("Notifications not allowed for this application.", LogLevel::info);
        return;
    }
    agentlog::error(*error, "Failed to request notification permission", LogLevel::error);
}
