// SocketConnection: one camera socket, read and written out by a SocketLoop.
// A connection sends whole messages (CameraWire) with at most one descriptor, without ever blocking its
// caller (a plain message sent on the loop's thread waits for the end of the loop's turn and leaves with
// the others of that turn in one write, as one batch where they can; a message with a descriptor or a
// droppable one takes those along at once, in the batch where it may go, so the order holds): a message the
// socket cannot take now waits in a bounded outbox that the loop writes out when the socket drains; a
// droppable message (a video frame) is dropped instead while anything waits, so a slow peer loses frames and
// never stalls the sender. A connection whose outbox overflows is ended. What arrives is read on the loop
// thread, one message a read (a lazy connection's at the timer's turn up to kReadBatch in one), and handed to
// onMessage; a malformed message (CameraWire's checks, a descriptor where none belongs, a truncated message)
// ends that one connection, reported through rt::reportDiagnostic (once an interval in the process, the rest
// counted), and onClosed runs once, on the loop thread, however the connection ended. Threading: send() and
// close() from any thread; onMessage and onClosed on the loop thread only, set before the connection is added
// to its loop. A lazy connection's input may wait for the loop's next timer (SocketLoop). Lifetime: shared;
// the loop holds a connection until it ended.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/cmio/socket/CameraEndpoint.h"
#include "Platform/cmio/socket/CameraWire.h"

namespace cmiosocket {

class SocketConnection : public std::enable_shared_from_this<SocketConnection> {
  public:
    static constexpr std::size_t kMaxOutbox = 512;

    SocketConnection(FileDescriptor fd, PeerCredentials peer);

    // False when the message was dropped (droppable, or the connection ended or is ending).
    bool send(const Message& message, int descriptor = -1, bool droppable = false);
    // Ends the connection (the loop sees the end and runs onClosed).
    void close();
    const PeerCredentials& peer() const { return peer_; }
    // Whether what the peer sends may wait for the loop's next timer; false at first.
    void setLazy(bool lazy) { lazy_.store(lazy, std::memory_order_relaxed); }
    bool lazy() const { return lazy_.load(std::memory_order_relaxed); }

    std::function<void(Message&&, FileDescriptor)> onMessage;
    std::function<void()> onClosed;

    // ---- The loop's side. ----
    int descriptor() const { return fd_.get(); }
    enum class Read { message, empty, none, ended };
    // Reads one message, if one is ready, and hands it on (`none` when none was).
    Read readOne();
    // Reads in one call the messages that are ready, up to kReadBatch, and hands each on: `message` when
    // it read that many (more may wait), `empty` when fewer (then none waited a moment ago), `none` when
    // none was ready, `ended` when the connection ended (what came before the end was handed on).
    static constexpr std::size_t kReadBatch = 4;
    Read readBatch();
    bool wantsWrite();
    // Writes what waits; false when the socket failed.
    bool flush();
    // Set when the connection is added to a loop, while other threads may already send on it.
    void setWake(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }
    // `defer` answers, under the connection's lock, whether a plain message sent now may wait for the
    // end of the loop's turn (true on the loop's thread, which then calls writeDeferred before it waits).
    void setDeferral(std::function<bool()> defer) {
        std::lock_guard lock(mutex_);
        defer_ = std::move(defer);
    }
    // Writes the messages of this turn that waited, together (one sendmmsg).
    void writeDeferred();

  private:
    struct Pending {
        std::string bytes;
        FileDescriptor descriptor;
    };
    // 1 sent, 0 would block, -1 failed.
    int sendNow(const std::string& bytes, int descriptor);
    // Writes the deferred messages and then `bytes` (when not null) in one call; what the socket cannot
    // take of the deferred ones moves to the outbox. The result of `bytes` as sendNow's, or of the
    // deferred ones when there is none. With mutex_ held.
    int sendDeferredAnd(const std::string* bytes, int descriptor);
    // Makes batch_ of the deferred messages and `rider` (when not null; it may go in a batch); false when
    // they are fewer than two, one may not go in a batch, or together they are too large for one.
    bool batchDeferred(const std::string* rider);

    FileDescriptor fd_;
    const PeerCredentials peer_;
    // Hands on one message read into `bytes` (`got` bytes, the header's flags and control data); false when
    // it was refused, which ends the connection.
    bool deliver(const std::uint8_t* bytes, std::size_t got, const msghdr& header);
    bool endedNow();

    // Room for kReadBatch of the largest message and one byte more each (a longer one is truncated, and
    // refused); never filled before a read, so a connection costs only the pages its messages touch.
    static constexpr std::size_t kReceiveSize = kMaxMessage + 1;
    std::unique_ptr<std::uint8_t[]> receive_;
    std::mutex mutex_;  // guards the outbox, sending, wake_ and defer_
    std::deque<Pending> outbox_;
    bool ended_ = false;
    std::function<void()> wake_;
    std::function<bool()> defer_;
    std::vector<std::string> deferred_;  // plain messages of the loop's turn, older than the outbox
    std::string batch_;                  // the deferred ones as one message, kept between writes; with mutex_
    // The headers of one sendmmsg, kept between calls so that a turn's write allocates nothing; with mutex_.
    std::vector<iovec> sendParts_;
    std::vector<mmsghdr> sendHeaders_;
    std::atomic<bool> lazy_{false};
};

}  // namespace cmiosocket
