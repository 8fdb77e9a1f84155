#include "Common/Process/SystemHelpers.h"

#include <cassert>

#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/process/ProcessInfo.h"
#include "Platform/runtime/Runtime.h"

void registerHandler(platform::NotificationCenter& center, const std::string& forNotificationWithName,
                     platform::CancellableSet& subscriptions,
                     std::function<void(const platform::Notification&)> handler) {
    rt::Executor& main = rt::mainExecutor();
    subscriptions.insert(
        center.addObserver(forNotificationWithName, main,
                           [&main, handler = std::move(handler)](const platform::Notification& note) {
                               assert(main.isCurrent());
                               (void)main;
                               handler(note);
                           }));
}

namespace FileManager {

platform::Url createGloballyUniqueSubdirectoryInTemporaryDirectory() {
    const std::string name =
        platform::ProcessInfo::globallyUniqueString() + "-" + platform::ProcessInfo::processName();
    const auto folder = platform::temporaryFolder() / name;
    platform::createPrivateDirectories(folder);
    return platform::Url::fileUrl(folder.string(), true);
}

}  // namespace FileManager
