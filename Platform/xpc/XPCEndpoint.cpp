#include "Platform/xpc/XPCEndpoint.h"

#include <sys/socket.h>

#include <cerrno>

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

localsocket::OwnedSocketName::Listening listen(const std::string& name) {
    const auto path = socketPath(name);
    return localsocket::OwnedSocketName::listen(path, path.string() + ".lock", {}, "the service " + name);
}

localsocket::FileDescriptor connect(const std::string& name) {
    return localsocket::connectLocalSocket(socketPath(name), SOCK_STREAM, kConnectWait);
}

}  // namespace platform::xpcendpoint
