// XPCConnection and XPCProxy: one XPC connection between two processes over a Unix domain socket, and the
// proxy through which this side sends messages to the object the other side exports.
//
// A connection is made by service name on the connecting side (machService()), or by a listener for each
// peer that connects to it (XPCListener.h). It starts suspended; resume()/activate() starts it (the
// connecting side connects with its first message, so a connection that never sends never reaches the
// service), suspend() holds incoming messages, replies and events until the next resume(), invalidate()
// ends it for good. Messages go out at once on the sending thread; each is checked
// against the remote object interface first, each incoming one against the exported interface, and every
// failure reaches the error handler of the proxy that sent it (XPCErrors.h), never the peer's process.
// When the peer goes away the connecting side is interrupted (interruption handler; messages in flight fail
// with "interrupted"; the next message connects again by name, so a service that comes back is reached
// again), also when the service closed it before answering its hello (a listener under load); a listener's
// connection is invalidated, as it can never be used again. A connection that was refused, whose service
// does not exist when it first connects, or whose peer sent a malformed or oversized frame is invalidated
// too; such a frame ends this one connection only. On the listener's side the connection speaks for the
// process that wrote its hello: bytes written by another process end it. A listener's connection gets its
// socket thread only once the listener's delegate accepted it (a refused peer costs no thread and no
// descriptor beyond its socket); when no thread can be had then, the connection ends unanswered (the
// peer sees a listener under load) and is invalidated, never the process.
//
// Threading: every member may be called from any thread. Exported methods, replies, error handlers and the
// interruption and invalidation handlers run on the connection's queue, a serial queue of the task runtime:
// in a program it runs on the connection's own socket thread (no hop between reading a message and
// handling it: a message read while nothing waits on the queue is handled in the same turn); where the
// runtime's pool is not the real thread pool (a test's TaskEnvironment) it runs on that pool, so a test in
// virtual time drives the whole exchange. Lifetime: shared (std::shared_ptr); jobs posted to the queue keep
// it alive until they ran. invalidate() drops the handlers and the exported object after calling the
// invalidation handler. Destroying it without invalidating closes the socket and drops queued work without
// calling handlers. The last reference may drop on any thread, also inside its own handlers.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/foundation/PlatformError.h"
#include "Platform/localsocket/PeerIdentity.h"
#include "Platform/runtime/DispatchQueue.h"
#include "Platform/xpc/XPCEndpoint.h"
#include "Platform/xpc/XPCObject.h"
#include "Platform/xpc/XPCProtocol.h"
#include "Platform/xpc/XPCSocketLoop.h"
#include "Platform/xpc/XPCStartGate.h"
#include "Platform/xpc/XPCWire.h"

namespace platform {

class XPCConnection;
class XPCListener;

class XPCProxy {
  public:
    using ReplyHandler = std::function<void(std::vector<PlistValue> values)>;
    using ErrorHandler = std::function<void(const PlatformError& error)>;

    XPCProxy(std::weak_ptr<XPCConnection> connection, std::shared_ptr<const XPCInterface> interface,
             ErrorHandler errorHandler);

    // The remote object interface the proxy was made with (null when the connection had none).
    const XPCInterface* interface() const { return interface_.get(); }
    // Whether the remote object is described as conforming to `protocol` (the proxy "casts" to it).
    bool conformsTo(const XPCProtocol& protocol) const;

    // A message without a reply block.
    void send(const std::string& selector, std::vector<PlistValue> arguments = {}) const;
    // A message with a reply block: `reply` runs once on the connection's queue, unless the error handler
    // runs instead.
    void send(const std::string& selector, std::vector<PlistValue> arguments, ReplyHandler reply) const;

  private:
    std::weak_ptr<XPCConnection> connection_;
    std::shared_ptr<const XPCInterface> interface_;
    ErrorHandler errorHandler_;
};

class XPCConnection : public std::enable_shared_from_this<XPCConnection> {
  public:
    using Handler = std::function<void()>;

    // A connection to the service `serviceName`, suspended. Throws PlatformError (POSIX EINVAL) when the
    // name cannot be a service name.
    static std::shared_ptr<XPCConnection> machService(const std::string& serviceName);
    ~XPCConnection();
    XPCConnection(const XPCConnection&) = delete;
    XPCConnection& operator=(const XPCConnection&) = delete;

    void setExportedInterface(XPCInterface interface);
    void setExportedObject(std::shared_ptr<XPCExportedObject> object);
    void setRemoteObjectInterface(XPCInterface interface);
    void setInterruptionHandler(Handler handler);
    // Set on a connection that is already invalidated, the handler runs at once (on the queue).
    void setInvalidationHandler(Handler handler);

    void resume();
    void suspend();
    // Starts a connection that was never started, and resumes one that is suspended.
    void activate();
    void invalidate();

    std::shared_ptr<XPCProxy> remoteObjectProxyWithErrorHandler(XPCProxy::ErrorHandler handler);

    const std::string& serviceName() const { return serviceName_; }
    std::string description() const;
    // The peer's process and user (0 before the connecting side reached its service). On the listener's
    // side: the process that wrote the hello, as the kernel stamped it.
    pid_t processIdentifier() const;
    uid_t effectiveUserIdentifier() const;
    // On the listener's side, the process that wrote the hello with a pidfd that holds it (null when the
    // kernel stamped nothing, and on the connecting side).
    std::shared_ptr<const localsocket::PeerIdentity> peerIdentity() const;
    rt::DispatchQueue& queue() { return *queue_; }

  private:
    friend class XPCListener;
    friend class XPCProxy;
    enum class Side { connecting, listening };
    struct Socket;
    struct Pending {
        std::shared_ptr<const XPCInterface> interface;  // holds `method`
        const XPCMethod* method = nullptr;
        XPCProxy::ReplyHandler reply;  // empty for a message without a reply block
        XPCProxy::ErrorHandler error;
    };

    XPCConnection(Side side, std::string serviceName);
    // Connecting side: the socket thread and the queue (on that thread in a program, else on the pool).
    void startLoop();
    // Listener side, once accepted: the socket thread, watching the socket. False when it cannot be had.
    bool startAccepted();

    // Listener side.
    // A peer that said hello: `frames` holds the bytes read past its hello.
    static std::shared_ptr<XPCConnection> incoming(localsocket::FileDescriptor socket,
                                                   const std::string& serviceName,
                                                   std::weak_ptr<XPCListener> listener,
                                                   std::shared_ptr<const localsocket::PeerIdentity> identity,
                                                   xpcwire::FrameReader frames);
    void finishAcceptance(bool accepted);

    void sendMessage(const std::string& selector, std::vector<PlistValue> arguments,
                     XPCProxy::ReplyHandler reply, const XPCProxy::ErrorHandler& error);
    void connectLocked();
    bool readingLocked() const;
    void updateReadingLocked();
    void onReadable();
    void processBuffered();
    void handleFrame(xpcwire::Frame& frame);
    void deliverFrame(xpcwire::Frame& frame);
    // Both hand the frame's decoded values on (moved, not copied).
    void dispatchMessage(xpcwire::Frame& frame);
    void completePending(xpcwire::Frame& frame);
    void refuseMessage(std::uint64_t id, const std::string& why);
    void sendFrame(const xpcwire::Frame& frame);
    void socketEnded(const std::shared_ptr<Socket>& socket, const std::string& why);
    void invalidateWithReason(const std::string& why);
    // Runs `work` on the queue with this connection kept alive. Everything the job holds (this connection,
    // the handlers and what they capture) is let go inside the job, never after it, so a connection whose
    // last reference drops there is destroyed where its queue knows it runs its own job.
    template <typename F>
    void postToQueue(F work) {
        queue_->post([self = shared_from_this(), work = std::move(work)]() mutable {
            auto keep = std::move(self);
            auto body = std::move(work);
            body();
        });
    }
    void postErrors(std::map<std::uint64_t, Pending> pending, const PlatformError& error, Handler then);
    void postError(const XPCProxy::ErrorHandler& handler, const PlatformError& error);

    const Side side_;
    const std::string serviceName_;
    std::weak_ptr<XPCListener> listener_;

    mutable std::mutex mutex_;
    std::shared_ptr<const XPCInterface> exportedInterface_;
    std::shared_ptr<const XPCInterface> remoteInterface_;
    std::shared_ptr<XPCExportedObject> exportedObject_;
    Handler interruptionHandler_;
    Handler invalidationHandler_;
    bool activated_ = false;
    int suspendCount_ = 1;
    bool invalidated_ = false;
    bool accepted_ = false;       // the listener took the connection
    bool everConnected_ = false;  // connecting side: reached its service at least once
    std::shared_ptr<Socket> socket_;
    localsocket::PeerCredentials peer_;
    std::shared_ptr<const localsocket::PeerIdentity> identity_;
    std::map<std::uint64_t, Pending> pending_;
    std::atomic<std::uint64_t> nextId_{1};

    xpcwire::FrameReader reader_;          // socket thread only
    std::unique_ptr<XPCSocketLoop> loop_;  // listener side: made once accepted
    std::unique_ptr<XPCStartGate> gate_;   // listener side: the queue's base until decided
    std::unique_ptr<rt::DispatchQueue> queue_;
    bool queueOnLoop_ = false;  // the queue runs on the socket thread
};

}  // namespace platform
