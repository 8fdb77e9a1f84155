// Where the agent's log file lies: "desktop-applog-menu.txt" in the "quolt" application-support folder of
// the agent's container. A process outside the sandbox finds the same file through the user's library
// folder and the container's relative path.
// Threading: any thread; read afresh at each call.
#pragma once

#include <optional>

#include "Platform/foundation/url/Url.h"

namespace LogFileLocation {

inline constexpr char kLogFileName[] = "desktop-applog-menu.txt";
inline constexpr char kContainerRelativePath[] =
    "Containers/T9QWX20R7B.app.quolt.voveve.menu/Data/Library/Application Support/quolt/";

// The first user application-support folder with "quolt" appended; absent when there is none.
std::optional<platform::Url> applicationSupportDirectory();
// The first user library folder; absent when there is none.
std::optional<platform::Url> userLibraryDirectory();
// Sandboxed: applicationSupportDirectory + the file name; otherwise the container path in the library.
std::optional<platform::Url> menuBarAppLogFilePath();

}  // namespace LogFileLocation
