// The message road of XPCConnection: sending, reading frames on the socket thread, handing messages to the
// exported object and replies to their senders on the connection's queue, and the end of a socket.
#include <sys/socket.h>

#include <cerrno>

#include "Platform/localsocket/SocketIO.h"
#include "Platform/runtime/Diagnostics.h"
#include "Platform/xpc/XPCConnection.h"
#include "Platform/xpc/XPCConnectionSocket.h"
#include "Platform/xpc/XPCErrors.h"
#include "Platform/xpc/XPCListener.h"

namespace platform {
namespace {

// One onReadable call takes at most 16 reads of 64 KiB, so 1 MiB, off the socket before it returns
// to its caller; a peer that never stops writing cannot hold the socket thread in that loop.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kReadsPerTurn = 16;

}  // namespace

// Everything that can be checked without the connection (interface, selector, arguments, reply
// block, encoding) comes first, so a bad message neither connects nor leaves an entry in pending_.
// Failures are posted to `error`, never thrown to the caller or run inside this call.
void XPCConnection::sendMessage(const std::string& selector, std::vector<PlistValue> arguments,
                                XPCProxy::ReplyHandler reply, const XPCProxy::ErrorHandler& error) {
    std::shared_ptr<const XPCInterface> remote;
    {
        std::lock_guard lock(mutex_);
        // The copied pointer keeps the interface alive for the whole send and later inside
        // Pending. `method` points into it, so replacing the remote interface meanwhile cannot
        // leave that pointer dangling.
        remote = remoteInterface_;
    }
    auto refuse = [&](const std::string& why) {
        postError(error, xpcError(kXPCConnectionReplyInvalid, why));
    };
    if (!remote) return refuse("The connection has no remote object interface.");
    if (auto why = remote->refusal(selector, arguments)) return refuse(*why);
    // Dereferenced without a check because refusal() has just accepted this selector; keep the two
    // in this order.
    const XPCMethod& method = *remote->method(selector);
    if (method.reply.has_value() != static_cast<bool>(reply)) {
        return refuse("The selector " + selector +
                      (method.reply ? " takes a reply block." : " takes no reply block."));
    }
    xpcwire::Frame frame;
    frame.kind = xpcwire::FrameKind::message;
    // Relaxed order is enough, as the id only has to be unique. A message that fails further down
    // uses up its id, so gaps in the sequence are normal.
    frame.id = nextId_.fetch_add(1, std::memory_order_relaxed);
    frame.wantsReply = static_cast<bool>(reply);
    frame.text = selector;
    frame.values = std::move(arguments);
    std::string bytes;
    try {
        bytes = xpcwire::encodeFrame(frame);
    } catch (const xpcwire::XPCWireError& failure) {
        return refuse(failure.what());
    }
    std::shared_ptr<Socket> socket;
    {
        std::unique_lock lock(mutex_);
        // Only activated_ counts here, not suspendCount_: a connection that was started and then
        // suspended still sends, while its replies wait for resume().
        if (invalidated_ || !activated_) {
            lock.unlock();
            return postError(error,
                             xpcError(kXPCConnectionInvalid,
                                      "The connection to service named " + serviceName_ +
                                          (invalidated_ ? " was invalidated." : " was never resumed.")));
        }
        // Connecting happens under mutex_, so of two threads sending at once the second waits and
        // then finds socket_ set instead of opening another socket.
        if (!socket_ && side_ == Side::connecting) {
            // The first message connects; after the peer went away, the next one reaches it again by name.
            const bool first =
                !everConnected_;  // a service that is not there invalidates; a busy one interrupts
            try {
                connectLocked();
                updateReadingLocked();
            } catch (const PlatformError& failure) {
                lock.unlock();
                // Examples: a first connect failing with ECONNREFUSED invalidates the connection;
                // failing with EAGAIN it only interrupts. Once everConnected_ is set, ECONNREFUSED
                // interrupts too, so the connection outlives a service restart.
                const bool busy = failure.domain() == kNSPOSIXErrorDomain && failure.code() == EAGAIN;
                if (first && !busy) {
                    const std::string why = "the service is not available: " + failure.localizedDescription();
                    // This message is not in pending_ yet, so invalidating would not report its
                    // failure; it has to be posted here.
                    postError(error, xpcError(kXPCConnectionInvalid, "The connection to service named " +
                                                                         serviceName_ +
                                                                         " was invalidated: " + why + "."));
                    return invalidateWithReason(why);
                }
                return postError(error, xpcError(kXPCConnectionInterrupted,
                                                 "The connection to service named " + serviceName_ +
                                                     " was interrupted: " + failure.localizedDescription()));
            }
        }
        // Reached on the listening side once its socket is gone, since that side has no name to
        // connect to again.
        if (!socket_) {
            lock.unlock();
            return postError(error, xpcError(kXPCConnectionInvalid, "The connection to service named " +
                                                                        serviceName_ + " was invalidated."));
        }
        // Registered before the write, because the answer can reach the socket thread before
        // write() returns, and completePending ignores an id it does not find. One-way messages
        // are registered too: their entry carries the error handler and goes when the peer
        // confirms delivery.
        pending_.emplace(frame.id, Pending{remote, &method, std::move(reply), error});
        socket = socket_;
    }
    // Written outside mutex_, so the reading side can take the lock meanwhile. Two threads sending
    // at once may therefore write their frames in either order, whatever their ids.
    socket->write(bytes);  // a failed write shuts the socket down; its end fails what is pending
}

void XPCConnection::sendFrame(const xpcwire::Frame& frame) {
    std::shared_ptr<Socket> socket;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
    }
    // With the socket gone the answer is dropped silently: the peer that asked can no longer be
    // reached through it.
    if (!socket) return;
    try {
        socket->write(xpcwire::encodeFrame(frame));
    } catch (const xpcwire::XPCWireError& failure) {
        // An answer that cannot be encoded turns into an error frame with the same id, so the
        // sender's pending entry still completes.
        refuseMessage(frame.id, failure.what());
    }
}

// `id` is the number the peer gave its own message. The peer's completePending looks it up and
// builds the PlatformError for its error handler from the domain, code and text set here.
void XPCConnection::refuseMessage(std::uint64_t id, const std::string& why) {
    xpcwire::Frame frame;
    frame.kind = xpcwire::FrameKind::error;
    frame.id = id;
    frame.domain = kNSCocoaErrorDomain;
    frame.code = kXPCConnectionReplyInvalid;
    frame.text = why;
    sendFrame(frame);
}

void XPCConnection::onReadable() {
    std::shared_ptr<Socket> socket;
    {
        std::lock_guard lock(mutex_);
        socket = socket_;
    }
    if (!socket) return;
    std::uint8_t buffer[kReadChunk];
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        const auto received = localsocket::receiveFrom(socket->fd.get(), buffer, sizeof buffer);
        if (received.size > 0) {
            // The listener's side speaks with the process that wrote the hello, and with no other.
            if (identity_ && received.writer && received.writer->pid != identity_->pid()) {
                // The text must begin with "malformed": socketEnded goes by that prefix to
                // invalidate the connection and report a diagnostic.
                return socketEnded(socket, "malformed: written by another process than its hello's");
            }
            try {
                reader_.append(buffer, static_cast<std::size_t>(received.size));
            } catch (const xpcwire::XPCWireError& failure) {
                return socketEnded(socket, failure.what());
            }
            processBuffered();
            // A short read took everything there was: poll says when more comes, without another call.
            if (static_cast<std::size_t>(received.size) < sizeof buffer) return;
            std::lock_guard lock(mutex_);
            // Handling the frames may have run a handler that suspended or invalidated the
            // connection, or the socket may have been replaced. Reading on would then take
            // messages that should wait, or mix an old socket's bytes into reader_.
            if (socket_ != socket || !readingLocked()) return;
            continue;
        }
        // Example: with exactly 65536 bytes waiting, the first read fills the buffer, so the loop
        // reads again and gets EAGAIN. That means nothing is left for now, not that the socket
        // ended.
        if (received.size < 0 && (received.error == EAGAIN || received.error == EWOULDBLOCK)) return;
        return socketEnded(socket, received.size == 0 ? "the peer closed it" : "reading failed");
    }
}

// The state is checked again before each frame, so a suspend() made while handling one frame holds
// back the next. Frames not yet taken stay in reader_ until this runs again.
void XPCConnection::processBuffered() {
    for (;;) {
        std::shared_ptr<Socket> socket;
        {
            std::lock_guard lock(mutex_);
            if (!readingLocked()) return;
            socket = socket_;
        }
        std::optional<xpcwire::Frame> frame;
        try {
            frame = reader_.next();
        } catch (const xpcwire::XPCWireError& failure) {
            return socketEnded(socket, failure.what());
        }
        // No complete frame yet: the partial bytes stay in reader_ and the next append continues
        // them.
        if (!frame) return;
        handleFrame(*frame);
    }
}

// Handshake frames are settled here on the socket thread; message, reply and error frames go on to
// the queue. A handshake frame from the wrong side ends the connection.
void XPCConnection::handleFrame(xpcwire::Frame& frame) {
    using xpcwire::FrameKind;
    auto malformed = [&](const char* why) {
        std::shared_ptr<Socket> socket;
        {
            std::lock_guard lock(mutex_);
            socket = socket_;
        }
        if (socket) socketEnded(socket, std::string("malformed frame: ") + why);
    };
    if (side_ == Side::listening) {
        if (frame.kind == FrameKind::hello || frame.kind == FrameKind::accepted ||
            frame.kind == FrameKind::refused) {
            return malformed("unexpected frame kind");
        }
    } else {
        if (frame.kind == FrameKind::hello) return malformed("unexpected hello");
        if (frame.kind == FrameKind::accepted) {
            std::lock_guard lock(mutex_);
            accepted_ = true;
            return;
        }
        if (frame.kind == FrameKind::refused) return invalidateWithReason("the listener refused it");
    }
    // On the socket thread, with the queue running there and nothing of it waiting, the frame is handled
    // at once as the queue's job: the turn through the loop would only come back to this thread.
    if (queueOnLoop_ && loop_->onLoopThread()) {
        // The job borrows `frame`, so it has to run before runNowIfIdle returns. When that gives
        // false the frame is still whole and is moved into a posted job, behind the work already
        // waiting, which keeps frames in arrival order.
        rt::Job now = [this, &frame] { deliverFrame(frame); };
        if (queue_->runNowIfIdle(now)) return;
    }
    postToQueue([self = this, frame = std::move(frame)]() mutable { self->deliverFrame(frame); });
}

void XPCConnection::deliverFrame(xpcwire::Frame& frame) {
    if (frame.kind == xpcwire::FrameKind::message) {
        dispatchMessage(frame);
    } else {
        completePending(frame);
    }
}

// The exported interface and object are read at delivery, not at arrival, so a change made while
// the message waited applies to it. Both are copied so that the implementation runs without mutex_
// and may call back into this connection.
void XPCConnection::dispatchMessage(xpcwire::Frame& frame) {
    std::shared_ptr<const XPCInterface> interface;
    std::shared_ptr<XPCExportedObject> object;
    {
        std::lock_guard lock(mutex_);
        if (invalidated_) return;
        interface = exportedInterface_;
        object = exportedObject_;
    }
    if (!interface || !object) return refuseMessage(frame.id, "This side exports no object.");
    if (auto why = interface->refusal(frame.text, frame.values)) return refuseMessage(frame.id, *why);
    const XPCMethod& method = *interface->method(frame.text);
    // The peer's own flag is compared with this side's interface, as the two processes may
    // describe the selector differently.
    if (method.reply.has_value() != frame.wantsReply) {
        return refuseMessage(frame.id,
                             "The selector " + frame.text +
                                 (method.reply ? " takes a reply block." : " takes no reply block."));
    }
    const XPCExportedObject::Method* implementation = object->method(frame.text);
    if (!implementation)
        return refuseMessage(frame.id, "The exported object does not implement " + frame.text + ".");
    XPCReplyBlock reply;
    if (frame.wantsReply) {
        // The weak reference lets an exported object keep the block without keeping the connection
        // alive; capturing `interface` keeps `method` valid until the block is used. Empty
        // `values` stands for a block dropped uncalled, which is answered with an error so that
        // the sender does not wait on.
        reply = XPCReplyBlock([weak = weak_from_this(), id = frame.id, interface,
                               method = &method](std::optional<std::vector<PlistValue>> values) {
            auto self = weak.lock();
            if (!self) return;
            if (!values)
                return self->refuseMessage(id,
                                           "The reply block of " + method->selector + " was never called.");
            if (auto why = XPCInterface::replyRefusal(*method, *values)) return self->refuseMessage(id, *why);
            xpcwire::Frame answer;
            answer.kind = xpcwire::FrameKind::reply;
            answer.id = id;
            answer.values = std::move(*values);
            self->sendFrame(answer);
        });
    } else {
        // Sent before the implementation runs, so it confirms arrival and not completion. Without
        // it the sender's entry would stay in its pending_ until the socket ended.
        xpcwire::Frame delivered;  // tells the sender its one-way message arrived
        delivered.kind = xpcwire::FrameKind::reply;
        delivered.id = frame.id;
        sendFrame(delivered);
    }
    (*implementation)(std::move(frame.values), std::move(reply));
}

void XPCConnection::completePending(xpcwire::Frame& frame) {
    Pending entry;
    {
        std::lock_guard lock(mutex_);
        const auto found = pending_.find(frame.id);
        if (found == pending_.end()) return;  // an answer to nothing we sent: ignored
        // Taken out under the lock and called after it, so a second answer with the same id finds
        // nothing and the handlers may send again.
        entry = std::move(found->second);
        pending_.erase(found);
    }
    if (frame.kind == xpcwire::FrameKind::error) {
        if (entry.error)
            entry.error(PlatformError(frame.domain, frame.code, {{kNSDebugDescriptionErrorKey, frame.text}}));
        return;
    }
    if (!entry.reply) return;
    // The peer's values are checked against the interface the message was sent with, which the
    // entry kept. If they do not fit, the error handler runs in place of the reply.
    if (auto why = XPCInterface::replyRefusal(*entry.method, frame.values)) {
        if (entry.error) entry.error(xpcError(kXPCConnectionReplyInvalid, *why));
        return;
    }
    entry.reply(std::move(frame.values));
}

// Several threads of control can report the same end; the first one clears socket_ and the others
// return. Comparing with `socket` also stops a late report about an old socket from ending the one
// that replaced it.
void XPCConnection::socketEnded(const std::shared_ptr<Socket>& socket, const std::string& why) {
    std::map<std::uint64_t, Pending> pending;
    Handler interruption;
    bool invalidate = false;
    {
        std::lock_guard lock(mutex_);
        if (socket_ != socket || invalidated_) return;
        socket_.reset();
        if (loop_) loop_->watch(-1);
        // Half a frame left from the old socket would otherwise be joined to the first bytes of
        // the next one.
        reader_ = xpcwire::FrameReader();
        // A listener's connection cannot come back. A service that closed before answering (a listener
        // under load) interrupts, as one that went away does: the next message connects again.
        invalidate =
            side_ == Side::listening || why.rfind("malformed", 0) == 0 || why.rfind("oversized", 0) == 0;
        if (!invalidate) {
            // Swapped out under the same lock that cleared socket_, so a message sent on a new
            // socket right afterwards is not failed with these. When invalidating, the entries
            // stay in place for invalidateWithReason.
            pending.swap(pending_);
            interruption = interruptionHandler_;
        }
    }
    // A sender may still hold this Socket after socket_ was cleared, so it is shut down explicitly
    // and not left to the last reference.
    socket->shutdown();
    if (why.rfind("malformed", 0) == 0 || why.rfind("oversized", 0) == 0) {
        rt::reportDiagnostic("XPC connection " + description() + " ended: " + why);
    }
    if (invalidate) return invalidateWithReason(why);
    postErrors(std::move(pending),
               xpcError(kXPCConnectionInterrupted,
                        "The connection to service named " + serviceName_ + " was interrupted: " + why + "."),
               std::move(interruption));
}

}  // namespace platform
