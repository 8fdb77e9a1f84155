// MachServiceXPCService: publishes one object to one peer on a named service. It listens on the service
// name, accepts exactly one connection at a time, exports the configured object on it, hands out the
// peer's remote proxy on request and reports every connection event to its delegate.
//
// A peer is checked before it is accepted: the process that wrote its hello must run as the same user, in
// this process's pid and user namespaces and, where the configuration names an allowed executable, run that
// executable (/proc/<pid>/exe). The check keeps other programs out; it is no boundary against code of the
// same user (code loaded into the allowed executable, e.g. with LD_PRELOAD, passes it). A
// peer that fails is refused with `peerIsNotAllowed` and never takes the connection slot; a second peer
// while one is connected is refused with `multipleConnections`. Accepting, invalidation and `proxy` share
// the slot under one lock, so they never race.
//
// Threading: activate(), deactivate(), proxy() and the delegate accessors from any thread (the agent: the
// main thread). The delegate's operations run synchronously on the platform's queues (the listener's
// queue for accept and refusal, the connection's queue for the rest); a delegate that touches main-thread
// state moves that work there itself.
// Lifetime: make it with std::make_shared (the listener holds it weakly as its delegate). The accepted
// connection's handlers and the proxies' error handlers hold the service, so it lives while it holds a
// connection. On destruction the listener is resumed and then invalidated, which gives the name up.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Common/Error/BaseError.h"
#include "Platform/xpc/XPCConnection.h"
#include "Platform/xpc/XPCListener.h"

class MachServiceXPCServiceDelegate;

class MachServiceXPCService : public platform::XPCListenerDelegate,
                              public std::enable_shared_from_this<MachServiceXPCService> {
  public:
    enum class ErrorCase : std::int64_t {
        connectionWasInterrupted = 0,
        connectionWasInvalidated = 1,
        multipleConnections = 2,
        proxyIsUnavailable = 3,
        proxyDoesNotConformToExpectedProtocol = 4,
        peerIsNotAllowed = 5,
    };

    class Error : public BaseErrorEnum<Error, ErrorCase> {
      public:
        using BaseErrorEnum::BaseErrorEnum;
        static std::string domain() { return "Error"; }
        static std::string message(Case errorCase);
        // The case for codes 0 to 5, absent for any other.
        static std::optional<Error> fromRawValue(std::int64_t rawValue);
    };

    struct Configuration {
        struct Export {
            platform::XPCProtocolRef protocol;                    // the interface this side exports
            std::shared_ptr<platform::XPCExportedObject> object;  // the exported object
        };
        std::string serviceName;
        platform::XPCProtocolRef protocol;  // the interface the peer exports
        Export export_;
        // The only executable a peer may run, when set (compared after resolving links).
        std::optional<std::string> allowedExecutable;
    };

    // Creates the listener on the service name; it does not listen yet. Throws platform::PlatformError when
    // the name is invalid or another listener holds it.
    explicit MachServiceXPCService(Configuration configuration);
    ~MachServiceXPCService() override;

    // Makes this object the listener's delegate, then activates the listener.
    void activate();
    // Suspends the listener; the delegate and an accepted connection stay as they are.
    void deactivate();

    // The peer's remote object proxy, untyped. Throws Error(proxyIsUnavailable) when no connection is held.
    std::shared_ptr<platform::XPCProxy> proxy();
    // Whether a connection is held, or a peer has connected and is not yet decided on.
    bool connectedOrConnecting() const;

    std::shared_ptr<MachServiceXPCServiceDelegate> delegate() const;
    void setDelegate(std::weak_ptr<MachServiceXPCServiceDelegate> delegate);

    const Configuration& configuration() const { return configuration_; }

    // The listener's question for each new connection (runs on the listener's queue).
    bool listenerShouldAcceptNewConnection(
        platform::XPCListener& listener, const std::shared_ptr<platform::XPCConnection>& connection) override;

  private:
    bool peerIsAllowed(const platform::XPCConnection& connection) const;

    const Configuration configuration_;
    const std::shared_ptr<platform::XPCListener> listener_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::XPCConnection> connection_;
    std::weak_ptr<MachServiceXPCServiceDelegate> delegate_;
};

class MachServiceXPCServiceDelegate {
  public:
    virtual ~MachServiceXPCServiceDelegate() = default;
    // The accepted connection's interruption handler ran.
    virtual void connectionWasInterrupted(MachServiceXPCService& service) = 0;
    // The accepted connection's invalidation handler ran.
    virtual void connectionWasInvalidated(MachServiceXPCService& service) = 0;
    // A message sent through the proxy failed; the platform's error as it came.
    virtual void connectionDidReceiveError(MachServiceXPCService& service, std::exception_ptr error) = 0;
    // A new connection was accepted and resumed.
    virtual void serviceAcceptedConnection(MachServiceXPCService& service) = 0;
    // A new connection was refused (multipleConnections, or peerIsNotAllowed).
    virtual void serviceRefusedConnectionWithError(MachServiceXPCService& service,
                                                   const MachServiceXPCService::Error& error) = 0;
};
