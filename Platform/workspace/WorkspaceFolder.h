// WorkspaceFolder: the workspace's shared state folder (<state folder>/Workspace, holding the handler
// registry and the journal), the lock every process of the user takes to change what lies in it, and the
// workspace's errors.
// Threading: plain functions, any thread; withWorkspaceLock serialises its bodies across threads and
// processes of the user.
// Lifetime: the lock is held while the body runs and let go when it returns or throws.
#pragma once

#include <filesystem>
#include <string>

#include "Platform/foundation/PlatformError.h"
#include "Platform/localsocket/FileDescriptor.h"

namespace platform::workspace {

std::filesystem::path workspaceFolder();

// A POSIX-domain error with `what` as its debug description.
PlatformError workspaceError(int code, const std::string& what);

// Holds the workspace's lock file (made with the folder when missing) exclusively; released by its
// destruction. Throws PlatformError when the lock file cannot be opened.
class WorkspaceLock {
  public:
    WorkspaceLock();

  private:
    localsocket::FileDescriptor file_;  // the lock goes with its descriptor
};

// Runs `body` with the workspace's lock held.
template <typename Body>
auto withWorkspaceLock(Body body) {
    WorkspaceLock lock;
    return body();
}

}  // namespace platform::workspace
