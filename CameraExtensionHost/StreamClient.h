// StreamClient: the title a user recognises for a process that watches the virtual camera: from a process
// name (a trailing Helper word stripped, known conferencing and system processes mapped to their
// application's name), or from a running application, whose browser-engine helper processes are first
// traced to the application that hosts them.
// Threading: any thread; nothing is kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/foundation/process/RunningApplication.h"

namespace StreamClient {

// The word Helper at the end of a name, at its start or after white space, optionally followed by one
// parenthesised part ("Web Browser Helper (Renderer)"); kept with its delimiting slashes.
inline constexpr std::string_view helperSuffixPattern = "/(?:^|\\s+)Helper(?:\\s*\\([^()]*\\))?$/";

std::optional<std::string> applicationTitle(std::string_view processName);
std::optional<std::string> applicationTitle(const platform::RunningApplication& application);

// The name of the application that hosts a browser-engine helper process.
std::optional<std::string> hostApplicationName(const platform::RunningApplication& application);
// The outermost application bundle holding a browser-engine helper's executable (or bundle), unless that
// is the application's own bundle.
std::optional<platform::Url> hostBundleURL(const std::optional<platform::Url>& executableURL,
                                           const std::optional<platform::Url>& bundleURL);
// The outermost folder ending in ".app" on the way from `url` to the root, `url` included.
std::optional<platform::Url> hostBundleURL(const platform::Url& containing);
// True for a path with a "Helpers" component that has a ".framework" component before it and a ".app"
// component at or after it.
bool isChromiumHelperPath(std::string_view path);

}  // namespace StreamClient
