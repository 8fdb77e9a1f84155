// HandOver: how an opener hands a URL to a running receiver so that the URL is taken exactly once.
//   1. The opener offers: a 4-byte little-endian length and the URL's bytes (at most kMaxUrlBytes).
//   2. The receiver answers kReady ("I can take it") once the offer is whole and is a URL it opens.
//   3. The opener commits (kCommit) only if kReady came within its deadline (kReadyWithin of starting the
//      open); otherwise it closes the connection: the offer is withdrawn and the opener starts the handler
//      program. A connection that ends before kReady was dropped unheard (a receiver under a flood of
//      connections makes room so): the opener offers once more on a new one within the same deadline.
//   4. The receiver takes the URL only on the commit, then confirms (kTaken). A connection that closes, or
//      anything but the commit, before the commit drops the offer unhandled; so does a commit that does not
//      come within the listeners' first-message wait of connecting, which frees the opener's place.
// A committed opener never starts the handler when the receiver is still there, even when kTaken is late:
// only a receiver that goes away before confirming (the connection ends without kTaken) counts as not taken.
// Threading: plain functions and a value type; any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace platform::workspace::handover {

inline constexpr char kReady = 'R';
inline constexpr char kCommit = 'C';
inline constexpr char kTaken = '+';
inline constexpr std::chrono::milliseconds kReadyWithin{2000};
inline constexpr std::chrono::milliseconds kTakenWithin{2000};

// The offer's bytes.
std::string offerFrame(const std::string& url);

// The receiver's side of one connection, fed what arrives in order.
class ReceiverSide {
  public:
    enum class Step {
        more,    // nothing to do yet
        ready,   // the offer is whole and valid: answer kReady
        commit,  // the opener committed: take url(), then answer kTaken
        refuse,  // malformed, too long, or out of turn: close without taking anything
    };
    Step feed(std::string_view bytes);
    const std::string& url() const { return url_; }

  private:
    enum class Phase { offer, awaitingCommit, finished };
    Phase phase_ = Phase::offer;
    std::string buffer_;
    std::string url_;
};

enum class Outcome {
    taken,           // the receiver took the URL (confirmed, or committed to a receiver that is still there)
    withdrawn,       // the receiver did not take it and never will: the opener may start the handler
    droppedUnheard,  // the connection ended before kReady: nothing was taken, the offer may be made again
};

// The opener's side on a connected stream socket: offers `url`, commits when kReady came by `readyBy`, or
// withdraws, as described above.
Outcome offer(int socket, const std::string& url, std::chrono::steady_clock::time_point readyBy);

}  // namespace platform::workspace::handover
