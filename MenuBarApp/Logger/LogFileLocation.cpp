#include "MenuBarApp/Logger/LogFileLocation.h"

#include "Common/Process/ProcessHelpers.h"
#include "Platform/foundation/PlatformPaths.h"

namespace LogFileLocation {

std::optional<platform::Url> applicationSupportDirectory() {
    const auto folders = platform::userApplicationSupportFolders();
    if (folders.empty()) return std::nullopt;
    return platform::Url::fileUrl(folders.front().string(), true).appendingPathComponent("quolt", true);
}

std::optional<platform::Url> userLibraryDirectory() {
    const auto folders = platform::userLibraryFolders();
    if (folders.empty()) return std::nullopt;
    return platform::Url::fileUrl(folders.front().string(), true);
}

std::optional<platform::Url> menuBarAppLogFilePath() {
    if (ProcessInfo::isSandboxed()) {
        auto folder = applicationSupportDirectory();
        if (!folder) return std::nullopt;
        return folder->appendingPathComponent(kLogFileName);
    }
    auto library = userLibraryDirectory();
    if (!library) return std::nullopt;
    return platform::Url::fileUrl((library->path() + "/" + kContainerRelativePath + kLogFileName));
}

}  // namespace LogFileLocation
