// MainAppProxy: the agent's end of the XPC link with the main application. It owns the Mach-service
// listener on the agent's service name (the main application connects; the agent never connects out),
// exports the agent's VistrelMenuBarProxy under RemoteControllingXPCProtocol, expects the main
// application's object under RemoteControlledXPCProtocol, hands that object out typed, and forwards every
// connection event of the listener to its delegate (MainAppProxyDelegate).
//
// Peers are checked by the listener: same user always, and the main application's executable when one is
// configured (allowedExecutable); a peer that fails, or a second one while one is served, is refused and
// the refusal reaches the delegate.
//
// Threading: activate(), deactivate() and proxy() on the main thread (any thread is safe). The delegate's
// operations run synchronously on the platform's XPC queues; the delegate moves its work to the main
// thread itself.
// Lifetime: make it with std::make_shared (the listener holds it weakly as its delegate); the delegate is
// held weakly. Destroying it ends the listener and gives the service name up.
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Common/XPC/MachServiceXPCService.h"
#include "MenuBarApp/RemoteControl/RemoteControlProtocols.h"
#include "MenuBarApp/RemoteControl/VistrelMenuBarProxy.h"

class MainAppProxy;

class MainAppProxyDelegate {
  public:
    virtual ~MainAppProxyDelegate() = default;
    virtual void connectionWasInterrupted(MainAppProxy& proxy) = 0;
    virtual void connectionWasInvalidated(MainAppProxy& proxy) = 0;
    virtual void connectionDidReceiveError(MainAppProxy& proxy, std::exception_ptr error) = 0;
    virtual void proxyAcceptedConnection(MainAppProxy& proxy) = 0;
    virtual void proxyRefusedConnectionWithError(MainAppProxy& proxy, std::exception_ptr error) = 0;
};

class MainAppProxy : public MachServiceXPCServiceDelegate, public std::enable_shared_from_this<MainAppProxy> {
  public:
    // Only a peer running the main application's executable is accepted. The executable: the environment
    // variable's path when set, else the bundle information's entry (a relative path is taken from the
    // folder that holds the agent's bundle); without either, no executable, so no peer is accepted.
    static constexpr char kMainApplicationExecutableVariable[] = "VURIREV_MAIN_APP_EXECUTABLE";
    static constexpr char kMainApplicationExecutableKey[] = "MainApplicationExecutable";
    static std::optional<std::string> configuredMainApplicationExecutable();

    // Creates the listener on `serviceName` exporting `remoteControl`; it does not listen yet. Throws
    // platform::PlatformError when the name is invalid or taken by another listener.
    MainAppProxy(std::string serviceName, std::shared_ptr<VistrelMenuBarProxy> remoteControl,
                 std::optional<std::string> allowedExecutable = configuredMainApplicationExecutable());

    // Becomes the service's delegate, then activates it.
    void activate();
    // Deactivates the service, then clears its delegate.
    void deactivate();

    // The main application's object. Throws MachServiceXPCService::Error: proxyIsUnavailable (no main
    // application connected) or proxyDoesNotConformToExpectedProtocol.
    RemoteControlledProxy proxy();

    std::shared_ptr<MainAppProxyDelegate> delegate() const;
    void setDelegate(std::weak_ptr<MainAppProxyDelegate> delegate);

    MachServiceXPCService& service() { return *service_; }

    void connectionWasInterrupted(MachServiceXPCService& service) override;
    void connectionWasInvalidated(MachServiceXPCService& service) override;
    void connectionDidReceiveError(MachServiceXPCService& service, std::exception_ptr error) override;
    void serviceAcceptedConnection(MachServiceXPCService& service) override;
    void serviceRefusedConnectionWithError(MachServiceXPCService& service,
                                           const MachServiceXPCService::Error& error) override;

  private:
    const std::shared_ptr<MachServiceXPCService> service_;
    mutable std::mutex mutex_;
    std::weak_ptr<MainAppProxyDelegate> delegate_;
};
