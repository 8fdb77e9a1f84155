// PlatformPaths: where the platform stand-ins keep their per-user files. By default the settings live in
// the XDG config home ($XDG_CONFIG_HOME, else ~/.config) under "vurirev", and temporary files in $TMPDIR
// (else /tmp), and runtime files (sockets) in $XDG_RUNTIME_DIR/vurirev (else a private folder below the
// temporary folder). The environment variable VURIREV_PLATFORM_ROOT points all of it at another folder
// (settings in <root>/config/vurirev, temporary files in <root>/tmp, runtime files in <root>/run), so that
// each test can run in a world of its own.
// Also the one helper that creates folders private to the user (0700).
// Threading: every function may be called from any thread; each reads the environment afresh.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

inline constexpr char kPlatformRootVariable[] = "VURIREV_PLATFORM_ROOT";

// The folder of the user-defaults files ("…/vurirev/Preferences"). Not created here.
std::filesystem::path userDefaultsFolder();
// The user's temporary folder. Not created here.
std::filesystem::path temporaryFolder();
// The user's runtime folder, where the stand-ins keep their sockets. Not created here.
std::filesystem::path runtimeFolder();

// Creates `folder` and every missing folder above it with mode 0700; existing folders are left as they
// are. Throws PlatformError (POSIX domain) on failure.
void createPrivateDirectories(const std::filesystem::path& folder);

}  // namespace platform
