#include "Platform/xpc/XPCEndpoint.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Platform/foundation/PlatformPaths.h"

namespace platform::xpcendpoint {
namespace {

constexpr std::size_t kMaxNameLength = 128;

std::filesystem::path serviceFolder() {
    const auto runtime = runtimeFolder();
    createPrivateDirectories(runtime / "xpc");
    // A folder made by someone else (a shared temporary folder) must not hold our sockets.
    for (const auto& folder : {runtime, runtime / "xpc"}) {
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0) throw PlatformError::posix(errno, folder.string());
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
            throw PlatformError::posix(EACCES, folder.string() + " is not a folder private to this user");
        }
    }
    return runtime / "xpc";
}

sockaddr_un address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) {
        throw PlatformError::posix(ENAMETOOLONG, text);
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> serviceNameRefusal(const std::string& name) {
    if (name.empty()) return "The service name is empty.";
    if (name.size() > kMaxNameLength) return "The service name is longer than 128 characters.";
    if (name.front() == '.') return "The service name starts with a dot.";
    if (name.find("..") != std::string::npos) return "The service name holds an empty component.";
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '-' || c == '_';
        if (!allowed)
            return "The service name holds a character other than letters, digits, '.', '-' and '_'.";
    }
    return std::nullopt;
}

std::filesystem::path socketPath(const std::string& name) {
    if (auto refusal = serviceNameRefusal(name)) throw PlatformError::posix(EINVAL, *refusal);
    return serviceFolder() / name;
}

Listening listen(const std::string& name) {
    const auto path = socketPath(name);
    const auto lockPath = path.string() + ".lock";
    Listening result;
    result.lock = FileDescriptor(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!result.lock) throw PlatformError::posix(errno, lockPath);
    if (::flock(result.lock.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EADDRINUSE : errno;
        throw PlatformError::posix(error, "the service " + name + " is already listened on");
    }
    // We own the name: whatever socket file is left belongs to a listener that is gone.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw PlatformError::posix(errno, path.string());
    result.socket = FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!result.socket) throw PlatformError::posix(errno, "socket");
    const sockaddr_un where = address(path);
    // The folder is private to the user, so nobody else reaches the socket between bind and chmod.
    if (::bind(result.socket.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        throw PlatformError::posix(errno, path.string());
    }
    if (::chmod(path.c_str(), 0600) != 0) throw PlatformError::posix(errno, path.string());
    if (::listen(result.socket.get(), 64) != 0) throw PlatformError::posix(errno, path.string());
    return result;
}

void removeSocket(const std::string& name) {
    std::error_code ignored;
    std::filesystem::remove(socketPath(name), ignored);
}

FileDescriptor connect(const std::string& name) {
    const auto path = socketPath(name);
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) throw PlatformError::posix(errno, "socket");
    const sockaddr_un where = address(path);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        throw PlatformError::posix(errno, path.string());
    }
    return socket;
}

PeerCredentials peerCredentials(int socket) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
        throw PlatformError::posix(errno, "SO_PEERCRED");
    }
    return {credentials.pid, credentials.uid};
}

}  // namespace platform::xpcendpoint
