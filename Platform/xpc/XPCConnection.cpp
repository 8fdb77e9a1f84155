/*
 * Carries XPC messages between two processes over a local socket, from either end. The connecting
 * side opens its socket in connectLocked and sends a hello; the listening side is built by
 * incoming around a socket already accepted, and its queue stays gated until finishAcceptance
 * brings the listener's decision. Socket events arrive through the loop, while errors and the
 * invalidation handler are posted to the queue. mutex_ guards the state these threads share.
 * Invalidation is final: it empties that state once and tells the waiting replies and then the
 * invalidation handler.
 */
#include "Platform/xpc/XPCConnection.h"

#include "Platform/xpc/XPCConnectionSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "Platform/runtime/Diagnostics.h"
#include "Platform/runtime/ThreadPool.h"
#include "Platform/xpc/XPCErrors.h"
#include "Platform/xpc/XPCListener.h"

namespace platform {

// -- XPCProxy --

XPCProxy::XPCProxy(std::weak_ptr<XPCConnection> connection, std::shared_ptr<const XPCInterface> interface,
                   ErrorHandler errorHandler)
    : connection_(std::move(connection)),
      interface_(std::move(interface)),
      errorHandler_(std::move(errorHandler)) {}

// False when no remote interface was set before the proxy was made: a proxy keeps the interface it
// was given, and a later setRemoteObjectInterface does not reach it.
bool XPCProxy::conformsTo(const XPCProtocol& protocol) const {
    return interface_ && interface_->protocol().conformsTo(protocol);
}

void XPCProxy::send(const std::string& selector, std::vector<PlistValue> arguments) const {
    send(selector, std::move(arguments), nullptr);
}

void XPCProxy::send(const std::string& selector, std::vector<PlistValue> arguments,
                    ReplyHandler reply) const {
    // The proxy holds its connection weakly, so a proxy a client keeps does not keep the
    // connection alive; the lock does so for this call.
    if (auto connection = connection_.lock()) {
        connection->sendMessage(selector, std::move(arguments), std::move(reply), errorHandler_);
    } else if (errorHandler_) {
        // The connection's queue is gone with it, so the shared pool runs the handler. The reply
        // handler is dropped uncalled.
        rt::poolExecutor().post([handler = errorHandler_] {
            handler(xpcError(kXPCConnectionInvalid, "The connection of this proxy no longer exists."));
        });
    }
}

// -- XPCConnection: making, starting and ending --

XPCConnection::XPCConnection(Side side, std::string serviceName)
    : side_(side), serviceName_(std::move(serviceName)) {}

void XPCConnection::startLoop() {
    // The connection owns the loop, so a strong pointer in the loop's event would form a cycle and
    // the destructor would never run.
    std::weak_ptr<XPCConnection> weak = weak_from_this();
    loop_ = std::make_unique<XPCSocketLoop>(serviceName_, XPCSocketLoop::Events{[weak] {
                                                if (auto self = weak.lock()) self->onReadable();
                                            }});
    // On the real thread pool the queue runs on the socket thread; elsewhere (virtual time) on the pool.
    rt::Executor& pool = rt::poolExecutor();
    queueOnLoop_ = dynamic_cast<rt::ThreadPool*>(&pool) != nullptr;
    rt::Executor* base = queueOnLoop_ ? static_cast<rt::Executor*>(loop_.get()) : &pool;
    queue_ = std::make_unique<rt::DispatchQueue>("xpc.connection." + serviceName_, base);
}

std::shared_ptr<XPCConnection> XPCConnection::machService(const std::string& serviceName) {
    if (auto refusal = xpcendpoint::serviceNameRefusal(serviceName))
        throw PlatformError::posix(EINVAL, *refusal);
    std::shared_ptr<XPCConnection> connection(new XPCConnection(Side::connecting, serviceName));
    // Called after the shared_ptr exists, not from the constructor, where weak_from_this would
    // still be empty. No socket is opened yet.
    connection->startLoop();
    return connection;
}

// The result has no loop, so nothing is read from its socket yet. finishAcceptance ends that state
// and opens the gate whether the peer is taken or refused.
std::shared_ptr<XPCConnection> XPCConnection::incoming(
    localsocket::FileDescriptor socket, const std::string& serviceName, std::weak_ptr<XPCListener> listener,
    std::shared_ptr<const localsocket::PeerIdentity> identity, xpcwire::FrameReader frames) {
    std::shared_ptr<XPCConnection> connection(new XPCConnection(Side::listening, serviceName));
    connection->listener_ = std::move(listener);
    if (identity)
        connection->peer_ = {identity->pid(), identity->uid()};
    else
        connection->peer_ = {0, static_cast<uid_t>(-1)};  // nobody known: no check passes
    connection->identity_ = std::move(identity);
    // No thread yet: the queue waits at the gate until the listener decided (startAccepted, or refused).
    connection->gate_ = std::make_unique<XPCStartGate>();
    connection->queue_ =
        std::make_unique<rt::DispatchQueue>("xpc.connection." + serviceName, connection->gate_.get());
    // Frames sent right behind the hello wait in the reader until the listener took the connection.
    connection->reader_ = std::move(frames);
    std::lock_guard lock(connection->mutex_);
    connection->socket_ = std::make_shared<Socket>(std::move(socket));
    return connection;
}

// The loop is made before any member changes, so a failure leaves the connection as it was but for
// the gate, which opens onto the pool so that jobs already queued can still run.
bool XPCConnection::startAccepted() {
    std::unique_ptr<XPCSocketLoop> loop;
    std::weak_ptr<XPCConnection> weak = weak_from_this();
    try {
        loop = std::make_unique<XPCSocketLoop>(serviceName_, XPCSocketLoop::Events{[weak] {
                                                   if (auto self = weak.lock()) self->onReadable();
                                               }});
    } catch (const std::exception& failure) {  // out of descriptors or threads
        rt::reportDiagnostic("XPC listener " + serviceName_ +
                             " could not serve an accepted peer: " + failure.what());
        gate_->open(rt::poolExecutor());
        return false;
    }
    rt::Executor& pool = rt::poolExecutor();
    const bool onLoop = dynamic_cast<rt::ThreadPool*>(&pool) != nullptr;
    std::lock_guard lock(mutex_);
    loop_ = std::move(loop);
    queueOnLoop_ = onLoop;
    // loop_ is set before the gate opens, because the jobs let through may run on that loop at
    // once.
    gate_->open(onLoop ? static_cast<rt::Executor&>(*loop_) : pool);
    // Null when the connection was invalidated before this point, as that moves socket_ out.
    if (socket_) loop_->watch(socket_->fd.get());
    updateReadingLocked();
    return true;
}

XPCConnection::~XPCConnection() {
    // No lock is needed: the last shared_ptr is gone, so weak.lock() in the loop's events gives
    // null from here on.
    if (socket_) socket_->shutdown();
    if (loop_) loop_->stop();
    // A job holds a strong pointer while it runs, so it can drop the last one and bring this
    // destructor onto the loop's own thread or into the queue's current job.
    if ((loop_ && loop_->onLoopThread()) || queue_->isCurrent()) {
        // Inside one of our own jobs: the queue and the loop must outlive it, so another thread ends them
        // (without a thread to be had they are left, never ended under the job that runs now).
        endElsewhere([queue = queue_.release(), gate = gate_.release(), loop = loop_.release()] {
            // The queue is built on the gate or the loop, so it goes first; the gate may forward
            // to the loop, so the loop goes last. The other branch keeps the same order.
            delete queue;
            delete gate;
            delete loop;
        });
    } else {
        queue_.reset();
        gate_.reset();
        loop_.reset();
    }
}

void XPCConnection::setExportedInterface(XPCInterface interface) {
    auto shared = std::make_shared<const XPCInterface>(std::move(interface));
    std::lock_guard lock(mutex_);
    exportedInterface_ = std::move(shared);
}

void XPCConnection::setExportedObject(std::shared_ptr<XPCExportedObject> object) {
    std::lock_guard lock(mutex_);
    exportedObject_ = std::move(object);
}

void XPCConnection::setRemoteObjectInterface(XPCInterface interface) {
    auto shared = std::make_shared<const XPCInterface>(std::move(interface));
    std::lock_guard lock(mutex_);
    remoteInterface_ = std::move(shared);
}

void XPCConnection::setInterruptionHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    // After the end nothing clears the handlers again, so one stored now would stay, and one that
    // captures its connection would keep it alive for good.
    if (!invalidated_) interruptionHandler_ = std::move(handler);
}

void XPCConnection::setInvalidationHandler(Handler handler) {
    {
        std::lock_guard lock(mutex_);
        // invalidateWithReason sets the flag under this same lock, so a handler is either stored
        // in time to be taken there or posted below, never both and never neither.
        if (!invalidated_) {
            invalidationHandler_ = std::move(handler);
            return;
        }
    }
    // Ended before anyone listened: the handler still hears of it, so its owner never waits for it.
    if (handler) postErrors({}, xpcError(kXPCConnectionInvalid, ""), std::move(handler));
}

// Undoes one suspend. From a count of 0, two suspends give 2; the first resume leaves 1 and
// reading stays off, the second reaches 0 and turns it on. A resume with nothing to undo leaves
// the count at 0.
void XPCConnection::resume() {
    std::lock_guard lock(mutex_);
    if (invalidated_) return;
    if (suspendCount_ > 0) --suspendCount_;
    activated_ = true;  // the connecting side connects with its first message
    updateReadingLocked();
}

void XPCConnection::suspend() {
    std::lock_guard lock(mutex_);
    if (invalidated_) return;
    ++suspendCount_;
    updateReadingLocked();
}

// Unlike resume, does nothing on a connection that is already active and not suspended; on a
// suspended one it undoes a single suspend. The check's lock ends first because resume takes
// mutex_ itself.
void XPCConnection::activate() {
    {
        std::lock_guard lock(mutex_);
        if (activated_ && suspendCount_ == 0) return;
    }
    resume();
}

void XPCConnection::invalidate() {
    invalidateWithReason("invalidated by this side");
}

// The state is moved into locals under the lock and used after it. The exported object is thus
// released outside mutex_, so its destructor may call back into the connection.
void XPCConnection::invalidateWithReason(const std::string& why) {
    std::map<std::uint64_t, Pending> pending;
    std::shared_ptr<Socket> socket;
    Handler handler;
    std::shared_ptr<XPCExportedObject> object;
    {
        std::lock_guard lock(mutex_);
        // Only the first call acts, so its reason is the one reported, and each waiting reply and
        // the handler hear of the end once.
        if (invalidated_) return;
        invalidated_ = true;
        pending.swap(pending_);
        socket = std::move(socket_);
        handler = std::move(invalidationHandler_);
        interruptionHandler_ = nullptr;
        object = std::move(exportedObject_);
        if (loop_) loop_->watch(-1);
    }
    // finishAcceptance may hold its own reference while it writes, so dropping this one alone
    // might not end the socket.
    if (socket) socket->shutdown();
    postErrors(std::move(pending),
               xpcError(kXPCConnectionInvalid,
                        "The connection to service named " + serviceName_ + " was invalidated: " + why + "."),
               std::move(handler));
}

std::shared_ptr<XPCProxy> XPCConnection::remoteObjectProxyWithErrorHandler(XPCProxy::ErrorHandler handler) {
    std::lock_guard lock(mutex_);
    return std::make_shared<XPCProxy>(weak_from_this(), remoteInterface_, std::move(handler));
}

std::string XPCConnection::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    std::lock_guard lock(mutex_);
    if (side_ == Side::connecting) {
        return std::string("<XPCConnection: ") + address + "> connection to service named " + serviceName_;
    }
    return std::string("<XPCConnection: ") + address + "> connection from pid " + std::to_string(peer_.pid) +
           " on mach service named " + serviceName_;
}

pid_t XPCConnection::processIdentifier() const {
    std::lock_guard lock(mutex_);
    return peer_.pid;
}

uid_t XPCConnection::effectiveUserIdentifier() const {
    std::lock_guard lock(mutex_);
    return peer_.uid;
}

std::shared_ptr<const localsocket::PeerIdentity> XPCConnection::peerIdentity() const {
    std::lock_guard lock(mutex_);
    return identity_;
}

// The caller holds mutex_. A throw from the connect or the user check comes before any member
// changes, so the connection stays as it was and fd closes the new socket.
void XPCConnection::connectLocked() {
    localsocket::FileDescriptor fd = xpcendpoint::connect(serviceName_);
    const auto peer = localsocket::connectCredentials(fd.get());
    if (peer.uid != ::getuid()) throw PlatformError::posix(EPERM, "the service runs as another user");
    peer_ = peer;
    accepted_ = false;
    everConnected_ = true;
    socket_ = std::make_shared<Socket>(std::move(fd));
    xpcwire::Frame hello;
    hello.kind = xpcwire::FrameKind::hello;
    hello.text = serviceName_;
    // The hello has to be the first frame: the listening side takes what follows it as frames of
    // an established connection.
    socket_->write(xpcwire::encodeFrame(hello));
    loop_->watch(socket_->fd.get());
}

// The connecting side reads before it is accepted, since the answer to its hello comes over this
// same socket; the listening side waits for its listener's decision.
bool XPCConnection::readingLocked() const {
    if (!socket_ || invalidated_) return false;
    return suspendCount_ == 0 && (side_ == Side::connecting || accepted_);
}

void XPCConnection::updateReadingLocked() {
    // Before startAccepted there is no loop: suspend and resume then only change the count, which
    // a later call applies.
    if (!socket_ || invalidated_ || !loop_) return;
    const bool reading = readingLocked();
    loop_->setReading(reading);
    // Frames that arrived with earlier ones and wait in the reader are handled now, on the socket thread.
    if (reading) {
        // The peer may send nothing more, and then no socket event would come to have those frames
        // handled.
        loop_->post([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->processBuffered();
        });
    }
}

void XPCConnection::finishAcceptance(bool accepted) {
    if (accepted && !startAccepted()) {
        // Taken, but no thread could be had: ended unanswered, as a listener under load ends a peer.
        invalidateWithReason("the listener could not serve it");
        return;
    }
    if (!accepted) gate_->open(rt::poolExecutor());  // its handlers, if any, still run
    xpcwire::Frame answer;
    answer.kind = accepted ? xpcwire::FrameKind::accepted : xpcwire::FrameKind::refused;
    std::shared_ptr<Socket> socket;
    {
        // The socket is copied under the lock and written outside it, so a slow write does not
        // block other callers. It is null when the connection was invalidated meanwhile, and then
        // no answer is sent.
        std::lock_guard lock(mutex_);
        socket = socket_;
        accepted_ = accepted;
    }
    if (socket) socket->write(xpcwire::encodeFrame(answer));
    if (!accepted) {
        invalidateWithReason("the listener refused it");
        return;
    }
    std::lock_guard lock(mutex_);
    // The frames this call releases are handled only after the answer was written above.
    updateReadingLocked();
}

void XPCConnection::postError(const XPCProxy::ErrorHandler& handler, const PlatformError& error) {
    if (!handler) return;
    postToQueue([handler, error] { handler(error); });
}

// One job runs it all, so the order is fixed: with replies 3 and 7 waiting, the error goes to 3,
// then to 7, and only then does the final handler run.
void XPCConnection::postErrors(std::map<std::uint64_t, Pending> pending, const PlatformError& error,
                               Handler then) {
    if (pending.empty() && !then) return;
    postToQueue([pending = std::move(pending), error, then = std::move(then)] {
        for (const auto& [id, entry] : pending) {
            if (entry.error) entry.error(error);
        }
        if (then) then();
    });
}

}  // namespace platform
