// ClientExchange: the one road of a client of our local listeners that sends a request and waits for its
// first reply. A listener under a flood of connections makes room for newcomers by dropping peers it has
// accepted but not yet heard from (LocalSocketServer.h), so a real client that connected and had not yet
// written can lose its connection before any reply: writing fails with a broken pipe, or the reply is the
// connection's end. Such an exchange was never read by the listener, so it is tried once more on a new
// connection within the same deadline. Anything else (no listener, a refusal, a reply, a late reply) is the
// outcome as it is.
// Threading: plain functions, any thread.
// Lifetime: nothing is kept between calls; each try owns its connection.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "Platform/localsocket/FileDescriptor.h"

namespace platform::localsocket {

using ClientClock = std::chrono::steady_clock;

// What the first reply on a connection is, by `deadline`.
enum class FirstReply {
    came,        // a byte is there to read
    endedEarly,  // the connection ended (or was reset) before any reply: the listener dropped it unheard
    late,        // nothing came by the deadline
};
FirstReply awaitFirstReply(int socket, ClientClock::time_point deadline);

// Whether a failed write's errno says the listener had already dropped the connection.
bool droppedUnheard(int error);

// A non-blocking stream (or `type`) socket connected to `path`, waiting for room in a full backlog until
// `deadline`. Throws PlatformError with the system's error (EAGAIN when the deadline passed).
FileDescriptor connectBefore(const std::filesystem::path& path, int type, ClientClock::time_point deadline);

// Runs `attempt(deadline)`, a whole try of the exchange on a connection of its own that returns its result,
// or absent when the connection ended before the first reply; such a try is made once more when the
// deadline has not passed. Absent when both tries ended early (or the second had no time left).
template <typename Attempt>
auto exchangeWithRetry(ClientClock::time_point deadline, Attempt attempt) -> decltype(attempt(deadline)) {
    if (auto result = attempt(deadline)) return result;
    if (ClientClock::now() >= deadline) return std::nullopt;
    return attempt(deadline);
}

}  // namespace platform::localsocket
