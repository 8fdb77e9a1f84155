// HandlerRegistry: which program handles each scheme. Registrations live in <state folder>/Workspace/
// handlers.json ({"<scheme>": {"executable": "<absolute path>"}}), so every process of the user sees them;
// changes are made under the workspace's lock and replace the file whole. A registry that is missing,
// unreadable, larger than 64 KiB or no JSON object counts as empty.
// Threading: plain functions, any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::workspace {

// Registers `executable` (an absolute path) as the handler of `scheme`, replacing an earlier one. Throws
// PlatformError (POSIX EINVAL for a bad scheme or path, or the file's error).
void registerHandler(std::string_view scheme, const std::filesystem::path& executable);
void unregisterHandler(std::string_view scheme);
// The registered executable for `scheme`, or absent.
std::optional<std::filesystem::path> handlerFor(std::string_view scheme);

}  // namespace platform::workspace
