#include "Common/XPC/MachServiceXPCService.h"

#include <unistd.h>

#include <filesystem>

std::string MachServiceXPCService::Error::message(Case errorCase) {
    switch (errorCase) {
        case Case::connectionWasInterrupted:
            return "The connection was interrupted.";
        case Case::connectionWasInvalidated:
            return "The connection was invalidated.";
        case Case::multipleConnections:
            return "Multiple connections are not supported.";
        case Case::proxyIsUnavailable:
            return "The proxy is unavailable.";
        case Case::proxyDoesNotConformToExpectedProtocol:
            return "The proxy does not conform to the expected protocol.";
        case Case::peerIsNotAllowed:
            return "The peer is not allowed.";
    }
    return {};
}

std::optional<MachServiceXPCService::Error> MachServiceXPCService::Error::fromRawValue(
    std::int64_t rawValue) {
    if (rawValue < 0 || rawValue > static_cast<std::int64_t>(Case::peerIsNotAllowed)) return std::nullopt;
    return Error(static_cast<Case>(rawValue));
}

MachServiceXPCService::MachServiceXPCService(Configuration configuration)
    : configuration_(std::move(configuration)),
      listener_(platform::XPCListener::machService(configuration_.serviceName)) {}

MachServiceXPCService::~MachServiceXPCService() {
    listener_->resume();
    listener_->invalidate();
}

void MachServiceXPCService::activate() {
    listener_->setDelegate(std::weak_ptr<platform::XPCListenerDelegate>(weak_from_this()));
    listener_->activate();
}

void MachServiceXPCService::deactivate() {
    listener_->suspend();
}

std::shared_ptr<MachServiceXPCServiceDelegate> MachServiceXPCService::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void MachServiceXPCService::setDelegate(std::weak_ptr<MachServiceXPCServiceDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<platform::XPCProxy> MachServiceXPCService::proxy() {
    std::shared_ptr<platform::XPCConnection> connection;
    {
        std::lock_guard lock(mutex_);
        connection = connection_;
    }
    if (!connection) throw Error(ErrorCase::proxyIsUnavailable);
    return connection->remoteObjectProxyWithErrorHandler(
        [self = shared_from_this()](const platform::PlatformError& error) {
            if (auto delegate = self->delegate())
                delegate->connectionDidReceiveError(*self, std::make_exception_ptr(error));
        });
}

bool MachServiceXPCService::connectedOrConnecting() const {
    {
        std::lock_guard lock(mutex_);
        if (connection_) return true;
    }
    return listener_->peersWaiting() > 0;
}

bool MachServiceXPCService::peerIsAllowed(const platform::XPCConnection& connection) const {
    if (connection.effectiveUserIdentifier() != ::getuid()) return false;
    // The process that wrote the hello, held by its pidfd: not the one that connected, which may have
    // handed its socket on, and not whatever process reuses its pid later. In namespaces of its own a
    // writer may stamp its hello with another process's pid: such a writer is never taken.
    const auto identity = connection.peerIdentity();
    if (!identity || !identity->sharesNamespacesWithThisProcess()) return false;
    if (!configuration_.allowedExecutable) return true;
    const auto path = identity->executable();
    if (!path) return false;
    std::error_code error;
    const auto allowed = std::filesystem::weakly_canonical(*configuration_.allowedExecutable, error);
    return !error && *path == allowed;
}

bool MachServiceXPCService::listenerShouldAcceptNewConnection(
    platform::XPCListener&, const std::shared_ptr<platform::XPCConnection>& connection) {
    auto refuse = [&](ErrorCase why) {
        if (auto delegate = this->delegate()) delegate->serviceRefusedConnectionWithError(*this, Error(why));
        return false;
    };
    if (!peerIsAllowed(*connection)) return refuse(ErrorCase::peerIsNotAllowed);
    bool slotTaken = false;
    {
        // The slot is checked and filled in one step, before the connection's handlers exist, so its
        // invalidation (which may come as soon as the handlers are set) always finds it there to clear.
        std::lock_guard lock(mutex_);
        slotTaken = connection_ != nullptr;
        if (!slotTaken) connection_ = connection;
    }
    if (slotTaken) return refuse(ErrorCase::multipleConnections);  // the held connection is not touched
    connection->setExportedInterface(platform::XPCInterface(configuration_.export_.protocol));
    connection->setExportedObject(configuration_.export_.object);
    connection->setRemoteObjectInterface(platform::XPCInterface(configuration_.protocol));
    auto self = shared_from_this();
    connection->setInterruptionHandler([self] {
        if (auto delegate = self->delegate()) delegate->connectionWasInterrupted(*self);
    });
    connection->setInvalidationHandler([self, weakConnection = std::weak_ptr(connection)] {
        if (auto delegate = self->delegate()) delegate->connectionWasInvalidated(*self);
        std::lock_guard lock(self->mutex_);
        if (self->connection_ && self->connection_ == weakConnection.lock()) self->connection_.reset();
    });
    connection->resume();
    if (auto delegate = this->delegate()) delegate->serviceAcceptedConnection(*this);
    return true;
}
