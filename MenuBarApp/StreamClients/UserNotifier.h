// UserNotifier: asks, once per launch, for permission to show notifications (alert and sound) and logs the
// answer: granted, denied, notifications not allowed for this application, or any other failure (reported
// as an error). It never shows anything itself.
// Threading: requestPermission may be awaited from any task; it resumes on the awaiting task's executor.
// Lifetime: a value without state.
#pragma once

#include <optional>

#include "Platform/foundation/PlatformError.h"
#include "Platform/runtime/Task.h"

struct UserNotifier {
    // Asks and logs; never throws.
    rt::Task<void> requestPermission() const;

    // Logs the outcome of one answer.
    static void logOutcome(bool granted, const std::optional<platform::PlatformError>& error);
};
