// OwnedSocketName: a listening Unix domain socket under a name this process owns while it lives, the one way
// every named listener of the system takes its name (XPC services, camera sockets, the menu bar's control
// socket, the workspace's URL receivers, the test tools' control sockets). The name is owned by an exclusive
// `flock` on a lock file beside the socket (made 0600, never followed through a link, refused unless a
// regular file of this user): one owner per name across processes, and the kernel lets go with the process,
// so a socket file left by an owner that is gone is replaced safely. The folder is checked by the bind
// options' rule (BindOptions::folder: private to this user, or a folder the user chose) before the lock file
// is made in it. On release
// only the very socket file this owner bound (same device and inode) is removed, never whatever the path
// leads to by then (another platform root, another owner's socket).
// Threading: listen() from any thread; a value is used by one thread at a time.
// Lifetime: the name is owned from listen() until release() or destruction (which releases). The listening
// socket is the caller's, independent of the name.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "Platform/localsocket/FileDescriptor.h"
#include "Platform/localsocket/SocketBinding.h"

namespace platform::localsocket {

class OwnedSocketName {
  public:
    struct Listening;

    // Takes the name (the lock at `lockPath`), then binds `socketPath` with `options` (replacing a socket
    // file left there). Throws PlatformError: POSIX EADDRINUSE when a live process owns the name (`what`
    // names it in the error), the system's error otherwise. Nothing is bound when the name cannot be had.
    static Listening listen(const std::filesystem::path& socketPath, const std::filesystem::path& lockPath,
                            BindOptions options, const std::string& what);

    OwnedSocketName() = default;
    OwnedSocketName(OwnedSocketName&& other) noexcept = default;
    OwnedSocketName& operator=(OwnedSocketName&& other) noexcept;
    ~OwnedSocketName();

    // Removes the socket file this owner bound when it is still there, then gives the name up. Once.
    void release();
    bool owned() const { return static_cast<bool>(lock_); }
    const std::filesystem::path& socketPath() const { return path_; }

  private:
    FileDescriptor lock_;
    std::filesystem::path path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

struct OwnedSocketName::Listening {
    FileDescriptor socket;  // listening, non-blocking
    OwnedSocketName name;
};

}  // namespace platform::localsocket
