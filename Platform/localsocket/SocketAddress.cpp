/*
 * Turns a path into a Unix socket address; socketAddress relies on socketAddressIfFits and, when
 * that gives nothing, picks the error from the length alone.
 */
#include "Platform/localsocket/SocketAddress.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "Platform/foundation/PlatformError.h"

namespace platform::localsocket {

std::optional<sockaddr_un> socketAddressIfFits(std::string_view path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // With the 108-byte sun_path of Linux, 107 characters fit and 108 do not.
    if (path.empty() || path.find('\0') != std::string_view::npos || path.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    address.sun_path[path.size()] = '\0';
    return address;
}

sockaddr_un socketAddress(std::string_view path) {
    if (auto address = socketAddressIfFits(path)) return *address;
    const bool tooLong = path.size() >= sizeof(sockaddr_un::sun_path);
    throw PlatformError::posix(tooLong ? ENAMETOOLONG : EINVAL, std::string(path));
}

}  // namespace platform::localsocket
