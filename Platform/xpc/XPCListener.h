// XPCListener: listens on a named service of the XPC stand-in and hands every peer that connects to its
// delegate, which decides whether to take the connection. The name is taken when the listener is made (one
// listener per name at a time, across processes); peers that connect before it is resumed wait. A peer is
// handed to the delegate only once it has said which service it wants: its first frame, a small hello (at
// most kMaxHelloPayload bytes; nothing larger is read or decoded before acceptance), whole within the local
// socket server's kFirstMessageWait; bytes read with it that announce a frame out of bounds (empty or
// oversized) turn the peer away as a malformed hello does. Waiting peers live in the listener's
// LocalSocketServer: at most kMaxWaitingPeers, and a newcomer that finds it full pushes out the oldest of
// them, so silent peers can never keep a real one out. The peer's identity is the process that wrote the
// hello (the kernel's credentials and a pidfd, XPCConnection::peerIdentity()), not the one that connected.
// Peers that said hello are judged on the listener's queue, one at a time; at most kMaxJudging wait for
// it. While that many wait the listener takes no new connections (they wait in the kernel's backlog), so a
// flood of hellos costs a bounded number of sockets and nothing else: a peer gets its connection's thread
// only once accepted (XPCConnection.h), and one that arrives beyond every bound is ended unanswered (its
// side sees a listener under load and may try again).
// A taken connection is configured and resumed by the delegate; a refused one is told so and invalidated.
// Without a delegate every peer is refused.
// Threading: every member may be called from any thread; the delegate runs on the listener's queue (in a
// program on the loop of its local-socket server, which reads the hellos; on the runtime's pool in virtual
// time, as for connections).
// Lifetime: shared (std::shared_ptr); the delegate is held weakly. invalidate() (also run by the destructor)
// stops listening, gives the name up and drops the peers still waiting; connections already handed to the
// delegate are the delegate's. The last reference may drop on any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Platform/localsocket/LocalSocketServer.h"
#include "Platform/runtime/DispatchQueue.h"
#include "Platform/xpc/XPCConnection.h"
#include "Platform/xpc/XPCEndpoint.h"
#include "Platform/xpc/XPCSocketLoop.h"
#include "Platform/xpc/XPCWire.h"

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
    static constexpr std::size_t kMaxWaitingPeers = 64;
    static constexpr std::size_t kMaxHelloPayload = 1024;
    static constexpr std::size_t kMaxJudging = 16;

    // Takes the service name. Throws PlatformError: POSIX EINVAL for a bad name, EADDRINUSE when another
    // listener holds it, the system's error when the socket cannot be made.
    static std::shared_ptr<XPCListener> machService(const std::string& serviceName);
    // The same with the waiting peers' budgets of its own (tests).
    static std::shared_ptr<XPCListener> machService(const std::string& serviceName,
                                                    localsocket::LocalSocketServer::Options options);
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
    // Peers that connected and are not yet decided on: waiting for their hello or for the delegate.
    std::size_t peersWaiting() const;

  private:
    class HelloReader;
    XPCListener(std::string serviceName, localsocket::OwnedSocketName name);
    void updateListeningLocked();
    // A waiting peer said hello (server thread): its socket, its identity and the bytes read past the hello.
    void peerSaidHello(localsocket::FileDescriptor socket,
                       std::shared_ptr<const localsocket::PeerIdentity> identity,
                       xpcwire::FrameReader frames);
    void decide(const std::shared_ptr<XPCConnection>& connection);
    // One judged peer fewer: the listener takes connections again once the judging has caught up.
    void judged();

    const std::string serviceName_;
    mutable std::mutex mutex_;
    localsocket::OwnedSocketName name_;  // the service's name and the socket file this listener made
    std::weak_ptr<XPCListenerDelegate> delegate_;
    int suspendCount_ = 1;
    bool invalidated_ = false;
    std::size_t judging_ = 0;  // peers that said hello and wait for the delegate
    bool throttled_ = false;   // not taking connections until the judging has caught up
    std::unique_ptr<localsocket::LocalSocketServer> server_;
    std::shared_ptr<localsocket::LocalSocketLoop> loop_;  // runs the queue in a program
    std::unique_ptr<rt::DispatchQueue> queue_;
};

}  // namespace platform
