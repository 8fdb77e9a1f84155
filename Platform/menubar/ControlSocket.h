// The menu bar's control socket: how a person (through vurirev-ctl) and a test see and drive a program's
// menu-bar item from outside. The socket is <runtime folder>/menubar/<name>.sock (folder 0700, socket 0600),
// where <name> is the program's bundle identifier (reverse-DNS characters, at most 128).
// One exchange per connection: the client sends one request frame, the server answers with one reply frame.
// A frame is a 4-byte little-endian length and that many bytes of UTF-8 text; requests are at most
// kMaxRequestBytes, replies at most kMaxReplyBytes. A reply starts with "ok\n" or "error: ".
// Threading: plain functions, any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace menubar::control {

inline constexpr std::size_t kMaxRequestBytes = 4096;
inline constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

// Absent when `name` can name a control socket; otherwise why not.
std::optional<std::string> nameRefusal(const std::string& name);
// The socket of `name`. Throws platform::PlatformError (POSIX EINVAL) for a bad name.
std::filesystem::path socketPath(const std::string& name);

// The frame of `payload`: its 4-byte little-endian length, then its bytes.
std::string frame(const std::string& payload);
// Writes one frame; false when the peer went away or the time ran out.
bool writeFrame(int socket, const std::string& payload);
// Reads one frame of at most `maxBytes`; absent when the peer went away, the time ran out or the length
// is over the limit.
std::optional<std::string> readFrame(int socket, std::size_t maxBytes);

// Sends `request` to the program called `name` and returns its reply, all within `timeout`. A connection
// that ends before the reply (a flooded server dropped it unheard) is tried once more within that time
// (ClientExchange.h). Throws platform::PlatformError when the socket cannot be reached, the peer is not of
// this user, or the exchange fails.
std::string sendRequest(const std::string& name, const std::string& request,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace menubar::control
