/*
 * Locates the workspace's folder, builds its errors and takes its lock through flock on a file in
 * that folder.
 */
#include "Platform/workspace/WorkspaceFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/foundation/PlatformPaths.h"

namespace platform::workspace {

std::filesystem::path workspaceFolder() {
    return stateFolder() / "Workspace";
}

PlatformError workspaceError(int code, const std::string& what) {
    return PlatformError(kNSPOSIXErrorDomain, code, {{kNSDebugDescriptionErrorKey, what}});
}

WorkspaceLock::WorkspaceLock() {
    createPrivateDirectories(workspaceFolder());
    // Each lock opens the file anew, so flock also excludes other threads of this process.
    file_.reset(::open((workspaceFolder() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!file_) throw workspaceError(errno, "cannot open the workspace lock");
    // A signal can break the wait with EINTR; it is then taken up again.
    while (::flock(file_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
}

}  // namespace platform::workspace
