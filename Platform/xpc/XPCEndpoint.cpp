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
#include "Platform/localsocket/SocketBinding.h"

namespace platform::xpcendpoint {
namespace {

constexpr std::size_t kMaxNameLength = 128;
// How long a connect waits for room when the service's backlog is full (a flood of connections).
constexpr std::chrono::milliseconds kConnectWait{1000};

std::filesystem::path serviceFolder() {
    const auto runtime = runtimeFolder();
    createPrivateDirectories(runtime / "xpc");
    // A folder made by someone else (a shared temporary folder) must not hold our sockets.
    localsocket::requirePrivateFolder(runtime);
    localsocket::requirePrivateFolder(runtime / "xpc");
    return runtime / "xpc";
}

}  // namespace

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
    result.lock = localsocket::FileDescriptor(
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!result.lock) throw PlatformError::posix(errno, lockPath);
    if (::flock(result.lock.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EADDRINUSE : errno;
        throw PlatformError::posix(error, "the service " + name + " is already listened on");
    }
    // We own the name: whatever socket file is left belongs to a listener that is gone.
    localsocket::BindOptions options;
    options.replaceExisting = true;
    result.socket = localsocket::bindLocalSocket(path, options);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) throw PlatformError::posix(errno, path.string());
    result.bound = {path, info.st_dev, info.st_ino};
    return result;
}

void removeSocket(const BoundSocket& bound) {
    struct stat info {};
    if (bound.path.empty() || ::lstat(bound.path.c_str(), &info) != 0) return;
    if (info.st_dev != bound.device || info.st_ino != bound.inode) return;  // another listener's now
    ::unlink(bound.path.c_str());
}

localsocket::FileDescriptor connect(const std::string& name) {
    return localsocket::connectLocalSocket(socketPath(name), SOCK_STREAM, kConnectWait);
}

}  // namespace platform::xpcendpoint
