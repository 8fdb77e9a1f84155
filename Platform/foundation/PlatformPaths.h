// PlatformPaths: where the platform stand-ins keep their per-user files. By default the settings live in
// the XDG config home ($XDG_CONFIG_HOME, else ~/.config) under "vurirev", and temporary files in $TMPDIR
// (else /tmp), and sockets in the per-user runtime folder ($XDG_RUNTIME_DIR/vurirev, else
// "vurirev-run-<uid>" in the temporary folder, refused when it is not private to the user).
// The environment variable VURIREV_PLATFORM_ROOT points all of it at another folder (settings in
// <root>/config/vurirev, temporary files in <root>/tmp, the runtime folder <root>/run, state in
// <root>/state/vurirev), so that each test can run in a world of its own.
// Also the one helper that creates folders private to the user (0700), and the user's folders as the
// platform names them: the per-user state folder ($XDG_STATE_HOME, else ~/.local/state, under "vurirev"),
// the user's library folder (the XDG data home under "vurirev/Library") and its application-support
// folder, which inside the application sandbox (APP_SANDBOX_CONTAINER_ID names the container) lies in the
// container "Library/Containers/<id>/Data/Library/Application Support", as the platform places it.
// Threading: every function may be called from any thread; each reads the environment afresh.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

inline constexpr char kPlatformRootVariable[] = "VURIREV_PLATFORM_ROOT";

// The folder of the user-defaults files ("…/vurirev/Preferences"). Not created here.
std::filesystem::path userDefaultsFolder();
// The user's temporary folder. Not created here.
std::filesystem::path temporaryFolder();
// The user's runtime folder, for sockets. Not created here.
std::filesystem::path runtimeFolder();

// The per-user state folder of the stand-ins ("…/vurirev"; <root>/state/vurirev under the platform root).
// Not created here.
std::filesystem::path stateFolder();
// The environment variable that names the sandbox container of a sandboxed process.
inline constexpr char kSandboxContainerVariable[] = "APP_SANDBOX_CONTAINER_ID";
// The user's library folders (user domain): one entry, "…/vurirev/Library" in the XDG data home
// (<root>/data under the platform root). Not created here.
std::vector<std::filesystem::path> userLibraryFolders();
// The user's application-support folders (user domain): "Application Support" in the library folder, or,
// in a sandboxed process, in its container "Containers/<id>/Data/Library/" of the library folder. A
// container name that cannot be one folder's name ("", ".", "..", holding "/") gives no folder.
std::vector<std::filesystem::path> userApplicationSupportFolders();

// The one check for a folder we keep files or sockets in: a real folder (not a symbolic link) owned by
// this user with rights for the user only. A folder of the user's with other rights is made 0700; anything
// else is refused with PlatformError (POSIX domain, EACCES) "<folder> is not a folder private to this
// user". Checks and changes the folder it opened (no link followed), so a swap in between changes nothing.
void requirePrivateFolder(const std::filesystem::path& folder);

// Creates `folder` and every missing folder above it with mode 0700, then applies requirePrivateFolder to
// every folder of ours on the way: from the innermost of our base folders that holds `folder` (the
// runtime folder, the state folder, "vurirev" in the config and data homes) down to `folder`, or to
// `folder` alone when none holds it. So a runtime folder that another user made first in a shared
// temporary folder is refused, never used. Throws PlatformError (POSIX domain) on failure.
void createPrivateDirectories(const std::filesystem::path& folder);

}  // namespace platform
