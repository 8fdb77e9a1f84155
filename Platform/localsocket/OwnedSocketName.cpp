/*
 * Gives one process at a time ownership of a socket path, using a lock file beside the socket
 * file. listen takes the lock first and only then replaces and binds the socket, and it remembers
 * the device and inode of the file it made. release removes that file only if it is still the same
 * one, and lets go of the lock last.
 */
#include "Platform/localsocket/OwnedSocketName.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/foundation/PlatformError.h"

namespace platform::localsocket {

OwnedSocketName::Listening OwnedSocketName::listen(const std::filesystem::path& socketPath,
                                                   const std::filesystem::path& lockPath, BindOptions options,
                                                   const std::string& what) {
    Listening result;
    OwnedSocketName& name = result.name;
    requireSocketFolder(lockPath.has_parent_path() ? lockPath.parent_path() : std::filesystem::path("."),
                        options.folder);
    // O_NOFOLLOW refuses a symbolic link in place of the lock file, and O_CLOEXEC keeps started
    // programs from inheriting the descriptor, which would hold the lock after this owner is gone.
    name.lock_ = FileDescriptor(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!name.lock_) throw PlatformError::posix(errno, lockPath.string());
    struct stat lock {};
    // Checks the opened descriptor, not the path, so the file examined is the one that gets
    // locked.
    if (::fstat(name.lock_.get(), &lock) != 0) throw PlatformError::posix(errno, lockPath.string());
    if (!S_ISREG(lock.st_mode) || lock.st_uid != ::getuid())
        throw PlatformError::posix(EACCES, lockPath.string() + " is not a lock file of this user");
    // Fails at once instead of waiting. The kernel drops the lock when its last descriptor closes,
    // so a crashed owner does not block the next.
    if (::flock(name.lock_.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EADDRINUSE : errno;
        throw PlatformError::posix(error, what + " is already owned by a live process");
    }
    // We own the name: whatever socket file is left belongs to an owner that is gone.
    options.replaceExisting = true;
    result.socket = bindLocalSocket(socketPath, options);
    struct stat info {};
    if (::lstat(socketPath.c_str(), &info) != 0) throw PlatformError::posix(errno, socketPath.string());
    // Set only after everything worked: if an earlier step throws, release finds an empty path and
    // just drops the lock.
    name.path_ = socketPath;
    name.device_ = info.st_dev;
    name.inode_ = info.st_ino;
    return result;
}

OwnedSocketName& OwnedSocketName::operator=(OwnedSocketName&& other) noexcept {
    if (this != &other) {
        // Gives up the name held so far before taking over the other's lock, path and file
        // identity.
        release();
        lock_ = std::move(other.lock_);
        path_ = std::move(other.path_);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

OwnedSocketName::~OwnedSocketName() {
    release();
}

void OwnedSocketName::release() {
    if (!lock_) return;
    struct stat info {};
    // Only while the name is still ours, and only the file this owner bound.
    if (!path_.empty() && ::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ &&
        info.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
    // Last, because a new owner could otherwise bind between the comparison and the unlink and
    // lose its file.
    lock_ = {};
}

}  // namespace platform::localsocket
