// LocalSocketServer: the one server behind every local listener of the system (Unix domain sockets, stream
// or sequenced-packet). One thread runs one event loop over the listening socket and every peer; each peer
// has its own state and its own protocol handler, and peers are served side by side (one read per ready
// peer per turn, never one peer at a time). Its budgets:
//   - first message: a peer must complete its first message within `firstMessageTimeout` of being
//     accepted (the whole message, however it is cut into reads), or it is dropped;
//   - each later request: from its first byte the whole request must be complete within `requestTimeout`
//     (a peer trickling bytes gains nothing); an idle peer may stay, or is dropped after `idleTimeout`;
//   - capacity: at most `capacity` peers at once; when a new peer comes and the server is full, the peer
//     idle longest (the last byte it sent, or its accept), greeted or not, is dropped for it unless its
//     handler keeps it (PeerHandler::keptWhenFull: it holds something its protocol must not lose), so
//     neither silent nor idle peers hold the room real ones need (EvictionRule.h); only when every peer is
//     kept is the newcomer turned away;
//   - refusals, evictions and time-outs are logged, at most one line per kind per `logInterval`.
// A peer's identity is the process that wrote its first message: the kernel's credentials on those bytes
// and a pidfd of that writer (PeerIdentity.h), never the process that called connect. Every byte of the
// first message must come from that one writer, and with `oneWriter` every later byte too; bytes of
// another process end the peer.
//
// Protocols plug in through a PeerHandler per peer, made by the server's factory when the peer is
// accepted. A handler reads what arrives, answers with LocalPeer::send, and says when a request is whole
// (LocalPeer::requestDone; the first call also completes the first message). It may close its peer, or
// detach the socket to serve it on its own thread (the peer then leaves the server and its budgets).
//
// Threading: handlers run on the server's loop (LocalSocketLoop.h: a loop of its own, or one it shares with
// other servers of the program), one call at a time; they must not block (hand slow work to an executor
// and answer later: LocalPeer's members may be called from any thread). setAccepting() and stop() from any
// thread.
// Lifetime: the server owns its listening socket and its peers. stop() (also run by the destructor) takes
// the server off its loop: when called from another thread it returns once the server has left the loop;
// on the loop's thread (from a handler), no handler of this server runs after that one returns. Peers still
// connected are closed and their handlers destroyed without an `ended` call. A LocalPeer kept by a handler or
// another thread outlives the server harmlessly: its sends then fail.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/localsocket/FileDescriptor.h"
#include "Platform/localsocket/LocalSocketLoop.h"
#include "Platform/localsocket/PeerIdentity.h"

namespace platform::localsocket {

// Why a peer ended.
enum class PeerEnd {
    closedByPeer,          // the peer closed its end
    failed,                // reading or writing failed
    firstMessageTimedOut,  // its first message was not whole in time
    requestTimedOut,       // a request was not whole in time
    idleTimedOut,          // it stayed idle too long
    evicted,               // the server was full and it was the peer idle longest
    tooLarge,              // a message or its descriptors did not fit what the server reads at once
    anotherWriter,         // bytes written by another process than its first message's writer
    closedByHandler,       // its handler closed it
};
const char* describe(PeerEnd end);

class LocalSocketServer;
struct LocalServerCore;

// One peer of a server, as its handler and other threads see it.
class LocalPeer {
  public:
    ~LocalPeer();
    LocalPeer(const LocalPeer&) = delete;
    LocalPeer& operator=(const LocalPeer&) = delete;

    // Numbers the server's peers in the order they were accepted.
    std::uint64_t id() const { return id_; }
    // Who called connect (SO_PEERCRED), for log lines only: identity() says who speaks.
    const PeerCredentials& connectCredentials() const { return connectCredentials_; }
    // The process that wrote the first message (known from the first `received` call on; null before, and
    // when the kernel stamped nothing).
    std::shared_ptr<const PeerIdentity> identity() const;

    // Writes all of `bytes` (with `descriptors` passed along the first byte), waiting at most the server's
    // `writeTimeout` for a peer that does not read (`loopWriteTimeout` on the server's thread, so a peer
    // that stops reading its answers stalls the others only that long, once). False when it failed; the
    // peer is then closed. Any thread; one send at a time per peer.
    bool send(std::string_view bytes, std::span<const int> descriptors = {});
    // The current request is whole (the first call: the first message is). The request deadline stops until
    // the next byte starts the next request. Any thread.
    void requestDone();
    // Ends the peer after its current handler call (`ended` with closedByHandler). Any thread.
    void close();
    // On the server's thread, inside one of this peer's handler calls only: the server lets go of the
    // peer and hands its socket over (still non-blocking; no more handler calls, no `ended`). Credentials
    // stay passed with every read. Empty when the peer already ended.
    FileDescriptor detach();

  private:
    friend struct LocalServerCore;
    LocalPeer(std::weak_ptr<LocalServerCore> core, std::uint64_t id, FileDescriptor socket,
              PeerCredentials connectCredentials);
    void endWith(PeerEnd why);

    const std::weak_ptr<LocalServerCore> core_;
    const std::uint64_t id_;
    const PeerCredentials connectCredentials_;
    mutable std::mutex mutex_;  // the socket and the identity
    FileDescriptor socket_;
    std::shared_ptr<const PeerIdentity> identity_;
    std::mutex writeMutex_;
    std::atomic<bool> ended_{false};  // sends fail at once from here on
};

// A protocol's side of one peer.
class PeerHandler {
  public:
    virtual ~PeerHandler() = default;
    // Bytes arrived: on a stream socket what one read gave (always bytes of one writer), on a
    // sequenced-packet socket one whole message; with the descriptors the peer passed along them.
    virtual void received(LocalPeer& peer, std::string_view bytes,
                          std::vector<FileDescriptor> descriptors) = 0;
    // The peer ended (never after detach and never when the server stops). The last call.
    virtual void ended(LocalPeer& peer, PeerEnd why) {
        (void)peer;
        (void)why;
    }
    // Whether the peer holds something its protocol must keep, so a full server never drops it for a
    // newcomer (asked on the server's thread when it is full). By default no peer is kept: the one idle
    // longest makes room.
    virtual bool keptWhenFull() const { return false; }
};

// The waits every listener of the system gives its peers (the camera sockets, the XPC listeners, the
// agent's control socket, the workspace's URL receivers): one place to change them all. A peer's first
// message must be whole within kFirstMessageWait of its being accepted; each later request within
// kRequestWait of its first byte.
inline constexpr std::chrono::milliseconds kFirstMessageWait{2000};
inline constexpr std::chrono::milliseconds kRequestWait{2000};

class LocalSocketServer {
  public:
    using HandlerFactory = std::function<std::unique_ptr<PeerHandler>(LocalPeer& peer)>;
    using LogFunction = std::function<void(const std::string& line)>;

    struct Options {
        std::string name = "local socket";  // names the server in its log lines
        std::size_t capacity = 64;
        std::chrono::milliseconds firstMessageTimeout = kFirstMessageWait;
        std::chrono::milliseconds requestTimeout = kRequestWait;
        std::optional<std::chrono::milliseconds> idleTimeout;  // none: an idle peer that spoke may stay
        std::chrono::milliseconds writeTimeout{5000};
        std::chrono::milliseconds loopWriteTimeout{50};  // a send made on the server's own thread
        std::size_t maxRead = 64 * 1024;  // bytes per read; a sequenced-packet message must fit
        std::size_t maxDescriptors = 0;   // descriptors a peer may pass with one read
        bool oneWriter = true;            // every byte must come from the first message's writer
        std::chrono::milliseconds logInterval{10000};
        LogFunction log;        // empty: the unified log
        bool accepting = true;  // starts accepting at once
        // The loop it runs on; none: the program's loop (LocalSocketLoop::processLoop) when it chose one,
        // else a loop of its own.
        std::shared_ptr<LocalSocketLoop> loop;
    };

    // Serves `listeningSocket` (bound and listening, e.g. by bindLocalSocket). Throws PlatformError when
    // the loop cannot be made.
    LocalSocketServer(FileDescriptor listeningSocket, HandlerFactory factory, Options options);
    ~LocalSocketServer();
    LocalSocketServer(const LocalSocketServer&) = delete;
    LocalSocketServer& operator=(const LocalSocketServer&) = delete;

    // While not accepting, new connections wait in the kernel's backlog; peers already in are served.
    void setAccepting(bool accepting);
    void stop();

    // Peers served now (for tests and diagnostics; any thread).
    std::size_t peerCount() const;
    bool onServerThread() const;

  private:
    std::shared_ptr<LocalServerCore> core_;
    std::shared_ptr<LocalSocketLoop> loop_;
};

}  // namespace platform::localsocket
