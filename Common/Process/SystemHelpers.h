// Two conveniences over platform services: handling a notification on the main thread with a
// subscription kept in the caller's set, and creating a fresh, uniquely named temporary folder.
// Threading: any thread; a handler given to registerHandler always runs on the main executor.
#pragma once

#include <functional>
#include <string>

#include "Platform/foundation/notifications/NotificationCenter.h"
#include "Platform/foundation/publisher/Cancellable.h"
#include "Platform/foundation/url/Url.h"

// Calls `handler` on the main executor with every notification named `forNotificationWithName`, from any
// sender, for as long as the subscription token stays in `subscriptions`.
void registerHandler(platform::NotificationCenter& center, const std::string& forNotificationWithName,
                     platform::CancellableSet& subscriptions,
                     std::function<void(const platform::Notification&)> handler);

namespace FileManager {

// Creates "<unique text>-<process name>" in the temporary folder, private to the user (0700), and
// returns its folder URL. Throws PlatformError when it cannot be created.
platform::Url createGloballyUniqueSubdirectoryInTemporaryDirectory();

}  // namespace FileManager
