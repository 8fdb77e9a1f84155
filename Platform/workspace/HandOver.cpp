/*
 * Carries out both ends of handing a URL over a connected stream socket. offer() is the opener's
 * end, a blocking call that sends the frame, waits for the ready byte, commits and waits for the
 * confirmation, each step bounded by a deadline. ReceiverSide is the other end, a state machine
 * that touches no socket: it is fed the bytes and returns the step its caller must carry out. Its
 * phases only move forward, so one object serves one connection.
 */
#include "Platform/workspace/HandOver.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "Platform/foundation/system/SystemWaits.h"
#include "Platform/localsocket/ClientExchange.h"
#include "Platform/workspace/UrlRules.h"

namespace platform::workspace::handover {

namespace {

using Clock = std::chrono::steady_clock;

// Sends all of `bytes` before `deadline`; false when the peer went away or the time ran out.
bool sendBefore(int socket, std::string_view bytes, Clock::time_point deadline) {
    // Sending is tried first and poll() is used only when the socket's buffer is full. A partial
    // send goes on from `done`. MSG_NOSIGNAL turns a vanished peer into an error return instead of
    // a SIGPIPE that could end the process.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t sent =
            ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        pollfd ready{socket, POLLOUT, 0};
        if (::poll(&ready, 1, pollTimeoutUntil(deadline)) <= 0) return false;
    }
    return true;
}

// `closed` covers the end of the stream and also receive errors other than an interruption or an
// empty socket; `late` means that no byte came in time.
enum class Answer { byte, closed, late };

// The peer's next byte before `deadline`.
Answer receiveBefore(int socket, Clock::time_point deadline, char& byte) {
    for (;;) {
        pollfd ready{socket, POLLIN, 0};
        const int polled = ::poll(&ready, 1, pollTimeoutUntil(deadline));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return Answer::late;
        const ssize_t got = ::recv(socket, &byte, 1, MSG_DONTWAIT);
        if (got == 1) return Answer::byte;
        // Readiness can turn out to be empty, so the wait starts again; its timeout is worked out
        // anew from the same deadline, so retries do not extend it.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return Answer::closed;
    }
}

}  // namespace

// The length is split by shifts, so the order does not depend on the machine: a 300-byte URL gets
// the prefix 2C 01 00 00.
std::string offerFrame(const std::string& url) {
    const auto size = static_cast<std::uint32_t>(url.size());
    std::string frame{static_cast<char>(size & 0xFF), static_cast<char>((size >> 8) & 0xFF),
                      static_cast<char>((size >> 16) & 0xFF), static_cast<char>((size >> 24) & 0xFF)};
    return frame + url;
}

ReceiverSide::Step ReceiverSide::feed(std::string_view bytes) {
    switch (phase_) {
        case Phase::offer: {
            // A stream may split the offer anywhere, even inside the length, so the pieces are
            // gathered until the frame is whole.
            buffer_.append(bytes);
            if (buffer_.size() < 4) return Step::more;
            const auto byte = [&](std::size_t index) {
                // Going through unsigned char keeps a byte of 0x80 or more from being
                // sign-extended and setting the higher bits of the length.
                return static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[index]));
            };
            const std::uint32_t size = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
            if (size > kMaxUrlBytes || buffer_.size() > 4 + static_cast<std::size_t>(size)) {
                phase_ = Phase::finished;  // too long, or bytes before the answer: out of turn
                return Step::refuse;
            }
            if (buffer_.size() < 4 + static_cast<std::size_t>(size)) return Step::more;
            url_ = buffer_.substr(4);
            buffer_.clear();
            if (!schemeOf(url_)) {
                phase_ = Phase::finished;
                return Step::refuse;
            }
            // url() is filled from here on, but the URL is not the receiver's to open until
            // Step::commit comes back.
            phase_ = Phase::awaitingCommit;
            return Step::ready;
        }
        case Phase::awaitingCommit:
            phase_ = Phase::finished;
            // The whole piece must be the single commit byte; a commit with further bytes behind
            // it is refused, and no second try is possible.
            return bytes == std::string_view(&kCommit, 1) ? Step::commit : Step::refuse;
        case Phase::finished:
            break;
    }
    return Step::refuse;
}

Outcome offer(int socket, const std::string& url, Clock::time_point readyBy) {
    if (!sendBefore(socket, offerFrame(url), readyBy))
        return localsocket::droppedUnheard(errno) ? Outcome::droppedUnheard : Outcome::withdrawn;
    switch (localsocket::awaitFirstReply(socket, readyBy)) {
        case localsocket::FirstReply::came:
            break;
        case localsocket::FirstReply::endedEarly:
            return Outcome::droppedUnheard;
        case localsocket::FirstReply::late:
            return Outcome::withdrawn;  // closing the connection withdraws the offer
    }
    char answer = 0;
    if (receiveBefore(socket, readyBy, answer) != Answer::byte || answer != kReady) return Outcome::withdrawn;
    // Committing is the point of no return: from here the receiver, not the opener, handles the URL.
    const auto takenBy = Clock::now() + kTakenWithin;
    // The commit and its confirmation share a new span counted from now, so a kReady that came
    // just before `readyBy` still leaves the full kTakenWithin.
    if (!sendBefore(socket, std::string_view(&kCommit, 1), takenBy)) return Outcome::withdrawn;
    switch (receiveBefore(socket, takenBy, answer)) {
        case Answer::byte:
            return answer == kTaken ? Outcome::taken : Outcome::withdrawn;
        case Answer::closed:
            return Outcome::withdrawn;  // the receiver went away before taking it
        case Answer::late:
            break;
    }
    return Outcome::taken;  // committed to a receiver that is still there: it takes the URL
}

}  // namespace platform::workspace::handover
