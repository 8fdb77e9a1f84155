// MachServiceXPCClient: the connecting counterpart of MachServiceXPCService. It opens one connection to a
// named service, optionally exports an object back to it, hands out the service's remote proxy and reports
// interruption, invalidation and proxy errors to its delegate. An explicit state machine orders activation,
// suspension and closing:
//   suspended (made) -activate()-> connected -deactivate()-> suspended -activate()-> connected
//   any -close()-> disconnected;  connected or suspended -invalidation by the platform-> disconnected
// `disconnected` is final: a new client is made instead.
//
// Threading: a serialised object: every operation hops onto its executor and runs one at a time. The
// connection's handlers and the proxies' error handler run on the platform's queue and only start a task
// that holds the client weakly and, while the client exists, runs on the client and awaits its delegate.
// Lifetime: make it with std::make_shared (the handlers find it through a weak reference). Destroying it
// releases its connection without invalidating it (the connection then closes its socket and calls no
// handler); tasks already started for the delegate drop their event once the client is gone.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "Common/Error/BaseErrorWithAssociatedValues.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Task.h"
#include "Platform/xpc/XPCConnection.h"

class MachServiceXPCClient;

class MachServiceXPCClientDelegate {
  public:
    virtual ~MachServiceXPCClientDelegate() = default;
    // The connection's interruption handler ran; the state is unchanged.
    virtual rt::Task<void> connectionWasInterrupted(MachServiceXPCClient& client) = 0;
    // The connection's invalidation handler ran; the state is already disconnected.
    virtual rt::Task<void> connectionWasInvalidated(MachServiceXPCClient& client) = 0;
    // A message sent through the proxy failed.
    virtual rt::Task<void> connectionDidReceiveError(MachServiceXPCClient& client,
                                                     std::exception_ptr error) = 0;
};

struct MachServiceXPCClientErrorCases {
    struct invalidState {
        std::string state;  // the state's text form
        bool operator==(const invalidState&) const = default;
    };
    struct proxyUnavailable {
        bool operator==(const proxyUnavailable&) const = default;
    };
};

class MachServiceXPCClient : public std::enable_shared_from_this<MachServiceXPCClient> {
  public:
    class Error : public MachServiceXPCClientErrorCases,
                  public BaseErrorWithAssociatedValues<Error, MachServiceXPCClientErrorCases::invalidState,
                                                       MachServiceXPCClientErrorCases::proxyUnavailable> {
      public:
        using BaseErrorWithAssociatedValues::BaseErrorWithAssociatedValues;
        static std::string domain() { return "Error"; }
        static std::vector<Error> allCases() { return {invalidState{""}, proxyUnavailable{}}; }
        static std::string message(const invalidState& error) { return "Invalid state: " + error.state; }
        static std::string message(const proxyUnavailable&) { return "Proxy is unavailable."; }
    };

    struct Configuration {
        struct Export {
            platform::XPCProtocolRef protocol;
            std::shared_ptr<platform::XPCExportedObject> object;
        };
        std::string serviceName;
        platform::XPCProtocolRef protocol;  // the interface the service exports
        std::optional<Export> export_;      // what this side exports, if anything
    };

    // The service's remote proxy, handed out of the serialised object; cast it by checking its interface.
    struct UncheckedProxy {
        std::shared_ptr<platform::XPCProxy> value;
    };

    // Creates the connection (not yet active) and moves to suspended. Throws platform::PlatformError when
    // the service name is invalid.
    explicit MachServiceXPCClient(Configuration configuration);

    rt::Task<bool> isActive();
    // From suspended only; otherwise throws Error(invalidState).
    rt::Task<void> activate();
    // From connected only; otherwise throws Error(invalidState).
    rt::Task<void> deactivate();
    // Never fails; the state becomes disconnected.
    rt::Task<void> close();
    // In connected only; otherwise throws Error(invalidState).
    rt::Task<UncheckedProxy> proxy();
    rt::Task<void> updateDelegate(std::weak_ptr<MachServiceXPCClientDelegate> delegate);

    // The state's text form: "suspended(connection: <description>)", "connected(connection: ...)" or
    // "disconnected".
    rt::Task<std::string> stateDescription();

    rt::SerialExecutor& executor() { return executor_; }

  private:
    enum class Phase { connected, suspended, disconnected };
    struct State {
        Phase phase = Phase::disconnected;
        std::shared_ptr<platform::XPCConnection> connection;
        std::string text() const;
        bool operator==(const State& other) const {
            return phase == other.phase && connection == other.connection;
        }
    };
    enum class Event { interrupted, invalidated };

    Error invalidStateError() const { return Error(Error::invalidState{state_.text()}); }
    static rt::Task<void> deliver(std::weak_ptr<MachServiceXPCClient> weak, Event event,
                                  std::shared_ptr<platform::XPCConnection> connection);
    static rt::Task<void> deliverError(std::weak_ptr<MachServiceXPCClient> weak, std::exception_ptr error);

    rt::SerialExecutor executor_{"MachServiceXPCClient"};
    State state_;
    std::weak_ptr<MachServiceXPCClientDelegate> delegate_;
};
