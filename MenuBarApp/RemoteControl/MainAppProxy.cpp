/*
 * Wraps the XPC service that links the agent with the main application: it works out which
 * executable may be the peer, hands out proxies checked against the expected protocol and passes
 * the service's events on. From activate() to deactivate() this object is the service's delegate,
 * and it forwards each event to its own delegate with itself in place of the service.
 */
#include "MenuBarApp/RemoteControl/MainAppProxy.h"

#include <filesystem>

#include "MenuBarApp/Application/MainBundleInfo.h"
#include "Platform/foundation/bundle/Bundle.h"

#include <cstdlib>

std::optional<std::string> MainAppProxy::configuredMainApplicationExecutable() {
    // A variable that is set but empty counts as unset and falls through to the bundle's value.
    if (const char* value = std::getenv(kMainApplicationExecutableVariable); value && *value)
        return std::string(value);
    const auto named = MainBundleInfo::value(kMainApplicationExecutableKey);
    const std::string* text = named ? named->asText() : nullptr;
    if (!text || text->empty()) return std::string();  // no peer runs "": nobody is accepted
    std::filesystem::path path(*text);
    // A relative path starts from the folder that holds the main bundle: with the bundle at
    // /opt/apps/agent, "../main/run" becomes /opt/apps/../main/run and, once normalised,
    // /opt/main/run.
    if (path.is_relative()) path = platform::Bundle::main().bundlePath().parent_path() / path;
    return path.lexically_normal().string();
}

MainAppProxy::MainAppProxy(std::string serviceName, std::shared_ptr<VistrelMenuBarProxy> remoteControl,
                           std::optional<std::string> allowedExecutable)
    : service_(std::make_shared<MachServiceXPCService>(MachServiceXPCService::Configuration{
          std::move(serviceName),
          RemoteControlledXPCProtocol::protocol(),
          {RemoteControllingXPCProtocol::protocol(), std::move(remoteControl)},
          std::move(allowedExecutable)})) {}

void MainAppProxy::activate() {
    // Needs a shared_ptr to own this object, or the weak pointer is empty; set before activation
    // so that the first events already find a delegate.
    service_->setDelegate(std::weak_ptr<MachServiceXPCServiceDelegate>(weak_from_this()));
    service_->activate();
}

void MainAppProxy::deactivate() {
    service_->deactivate();
    service_->setDelegate({});
}

RemoteControlledProxy MainAppProxy::proxy() {
    auto proxy = service_->proxy();
    if (!proxy->conformsTo(*RemoteControlledXPCProtocol::protocol()))
        throw MachServiceXPCService::Error(
            MachServiceXPCService::ErrorCase::proxyDoesNotConformToExpectedProtocol);
    return RemoteControlledProxy(std::move(proxy));
}

std::shared_ptr<MainAppProxyDelegate> MainAppProxy::delegate() const {
    std::lock_guard lock(mutex_);
    // Only the pointer is read under the lock. The event methods call the delegate after the lock
    // is released, so it may call setDelegate() from inside a callback.
    return delegate_.lock();
}

void MainAppProxy::setDelegate(std::weak_ptr<MainAppProxyDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void MainAppProxy::connectionWasInterrupted(MachServiceXPCService&) {
    if (auto delegate = this->delegate()) delegate->connectionWasInterrupted(*this);
}

void MainAppProxy::connectionWasInvalidated(MachServiceXPCService&) {
    if (auto delegate = this->delegate()) delegate->connectionWasInvalidated(*this);
}

void MainAppProxy::connectionDidReceiveError(MachServiceXPCService&, std::exception_ptr error) {
    if (auto delegate = this->delegate()) delegate->connectionDidReceiveError(*this, std::move(error));
}

void MainAppProxy::serviceAcceptedConnection(MachServiceXPCService&) {
    if (auto delegate = this->delegate()) delegate->proxyAcceptedConnection(*this);
}

void MainAppProxy::serviceRefusedConnectionWithError(MachServiceXPCService&,
                                                     const MachServiceXPCService::Error& error) {
    if (auto delegate = this->delegate())
        delegate->proxyRefusedConnectionWithError(*this, std::make_exception_ptr(error));
}
