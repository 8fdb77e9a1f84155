// SocketAddress: the one way to fill a Unix domain socket address from a path, so no caller copies a path
// into `sun_path` by hand and none is ever cut short or left unterminated.
// Threading: plain functions, any thread.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string_view>

namespace platform::localsocket {

// The address of the socket at `path`, or absent when the path is empty, holds a NUL or does not fit
// `sun_path` with its terminator.
std::optional<sockaddr_un> socketAddressIfFits(std::string_view path);
// The same; throws PlatformError (POSIX ENAMETOOLONG, or EINVAL for an empty path or one holding a NUL).
sockaddr_un socketAddress(std::string_view path);

// The address as the socket calls take it.
inline const sockaddr* asSockaddr(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

}  // namespace platform::localsocket
