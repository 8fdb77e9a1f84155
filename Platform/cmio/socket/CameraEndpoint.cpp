#include "Platform/cmio/socket/CameraEndpoint.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"

namespace cmiosocket {
namespace {

using platform::PlatformError;

sockaddr_un address(const std::filesystem::path& path) {
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(where.sun_path)) throw PlatformError::posix(ENAMETOOLONG, text);
    std::memcpy(where.sun_path, text.c_str(), text.size() + 1);
    return where;
}

bool validDeviceID(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

std::filesystem::path cameraFolder() {
    const auto runtime = platform::runtimeFolder();
    const auto folder = runtime / "camera";
    platform::createPrivateDirectories(folder);
    for (const auto& each : {runtime, folder}) {
        struct stat info {};
        if (::lstat(each.c_str(), &info) != 0) throw PlatformError::posix(errno, each.string());
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
            throw PlatformError::posix(EACCES, each.string() + " is not a folder private to this user");
    }
    return folder;
}

Listening listen(const std::string& deviceID) {
    if (!validDeviceID(deviceID)) throw PlatformError::posix(EINVAL, "not a device identifier: " + deviceID);
    Listening result;
    result.path = cameraFolder() / (deviceID + ".sock");
    const auto lockPath = cameraFolder() / (deviceID + ".lock");
    result.lock = FileDescriptor(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!result.lock) throw PlatformError::posix(errno, lockPath.string());
    if (::flock(result.lock.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EADDRINUSE : errno;
        throw PlatformError::posix(error, "the camera " + deviceID + " is already served");
    }
    // We hold the lock: a socket file left behind belongs to a camera that is gone.
    if (::unlink(result.path.c_str()) != 0 && errno != ENOENT)
        throw PlatformError::posix(errno, result.path.string());
    result.socket = FileDescriptor(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!result.socket) throw PlatformError::posix(errno, "socket");
    const sockaddr_un where = address(result.path);
    // The folder is private to the user, so nobody else reaches the socket between bind and chmod.
    if (::bind(result.socket.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0)
        throw PlatformError::posix(errno, result.path.string());
    if (::chmod(result.path.c_str(), 0600) != 0) throw PlatformError::posix(errno, result.path.string());
    if (::listen(result.socket.get(), 64) != 0) throw PlatformError::posix(errno, result.path.string());
    return result;
}

std::vector<std::filesystem::path> presentSockets() {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    const auto folder = platform::runtimeFolder() / "camera";
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const auto& path = it->path();
        if (path.extension() != ".sock") continue;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    return found;
}

FileDescriptor connect(const std::filesystem::path& socket, bool wait) {
    FileDescriptor fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0));
    if (!fd) throw PlatformError::posix(errno, "socket");
    const sockaddr_un where = address(socket);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0)
        throw PlatformError::posix(errno, socket.string());
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    return fd;
}

bool peerAllowed(const PeerCredentials& peer, uid_t self) {
    return peer.uid == self && peer.pid > 0;
}

}  // namespace cmiosocket
