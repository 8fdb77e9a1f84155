// SocketAddress: the one way to fill a Unix domain socket address from a path, so no caller copies a path
// into `sun_path` by hand and none is ever cut short or left unterminated. Header-only, so the layers below
// the local-socket library (the log, the notify centre) fill their addresses here too.
// Threading: plain functions, any thread.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/foundation/PlatformError.h"

namespace platform::localsocket {

// The address of the socket at `path`, or absent when the path is empty, holds a NUL or does not fit
// `sun_path` with its terminator.
inline std::optional<sockaddr_un> socketAddressIfFits(std::string_view path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.find('\0') != std::string_view::npos || path.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    address.sun_path[path.size()] = '\0';
    return address;
}

// The same; throws PlatformError (POSIX ENAMETOOLONG, or EINVAL for an empty path or one holding a NUL).
inline sockaddr_un socketAddress(std::string_view path) {
    if (auto address = socketAddressIfFits(path)) return *address;
    const bool tooLong = path.size() >= sizeof(sockaddr_un::sun_path);
    throw PlatformError::posix(tooLong ? ENAMETOOLONG : EINVAL, std::string(path));
}

// The address as the socket calls take it.
inline const sockaddr* asSockaddr(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

}  // namespace platform::localsocket
