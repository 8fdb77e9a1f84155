// XPCListener: listens on a named service of the XPC stand-in and hands every peer that connects to its
// delegate, which decides whether to take the connection. The name is taken when the listener is made (one
// listener per name at a time, across processes); peers that connect before it is resumed wait. A peer is
// handed to the delegate only once it has said which service it wants (its first frame, within 5 seconds);
// at most 16 peers may be waiting to do so, more are turned away at once, so no peer can hold the listener.
// A taken connection is configured and resumed by the delegate; a refused one is told so and invalidated.
// Without a delegate every peer is refused.
// Threading: every member may be called from any thread; the delegate runs on the listener's queue (on the
// listener's socket thread in a program, on the runtime's pool in virtual time, as for connections).
// Lifetime: shared (std::shared_ptr); the delegate is held weakly. invalidate() (also run by the destructor)
// stops listening, gives the name up and drops the peers still waiting; connections already handed to the
// delegate are the delegate's. The last reference may drop on any thread.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Platform/runtime/DispatchQueue.h"
#include "Platform/xpc/XPCConnection.h"
#include "Platform/xpc/XPCEndpoint.h"
#include "Platform/xpc/XPCSocketLoop.h"

namespace platform {

class XPCListenerDelegate {
  public:
    virtual ~XPCListenerDelegate() = default;
    // Configure and resume `connection` and return true to take it; return false to refuse it.
    virtual bool listenerShouldAcceptNewConnection(XPCListener& listener,
                                                   const std::shared_ptr<XPCConnection>& connection) = 0;
};

class XPCListener : public std::enable_shared_from_this<XPCListener> {
  public:
    static constexpr std::size_t kMaxWaitingPeers = 16;

    // Takes the service name. Throws PlatformError: POSIX EINVAL for a bad name, EADDRINUSE when another
    // listener holds it, the system's error when the socket cannot be made.
    static std::shared_ptr<XPCListener> machService(const std::string& serviceName);
    ~XPCListener();
    XPCListener(const XPCListener&) = delete;
    XPCListener& operator=(const XPCListener&) = delete;

    void setDelegate(std::weak_ptr<XPCListenerDelegate> delegate);
    std::shared_ptr<XPCListenerDelegate> delegate() const;

    void resume();
    void suspend();
    // Starts a listener that never ran, and resumes a suspended one.
    void activate();
    void invalidate();

    const std::string& serviceName() const { return serviceName_; }
    rt::DispatchQueue& queue() { return *queue_; }

  private:
    friend class XPCConnection;
    XPCListener(std::string serviceName, xpcendpoint::Listening listening);
    void onReadable();
    void updateListeningLocked();
    // A waiting peer said hello (socket thread of that connection).
    void connectionSaidHello(std::shared_ptr<XPCConnection> connection);
    // A waiting peer went away before it said hello.
    void connectionEnded(const XPCConnection* connection);
    void decide(const std::shared_ptr<XPCConnection>& connection);

    const std::string serviceName_;
    mutable std::mutex mutex_;
    xpcendpoint::Listening listening_;
    std::weak_ptr<XPCListenerDelegate> delegate_;
    int suspendCount_ = 1;
    bool invalidated_ = false;
    std::set<std::shared_ptr<XPCConnection>> waiting_;
    std::unique_ptr<XPCSocketLoop> loop_;
    std::unique_ptr<rt::DispatchQueue> queue_;
};

}  // namespace platform
