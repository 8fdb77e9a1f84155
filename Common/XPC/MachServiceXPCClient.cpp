#include "Common/XPC/MachServiceXPCClient.h"

#include "Platform/runtime/Spawn.h"

std::string MachServiceXPCClient::State::text() const {
    switch (phase) {
        case Phase::connected:
            return "connected(connection: " + connection->description() + ")";
        case Phase::suspended:
            return "suspended(connection: " + connection->description() + ")";
        case Phase::disconnected:
            return "disconnected";
    }
    return {};
}

MachServiceXPCClient::MachServiceXPCClient(Configuration configuration) {
    auto connection = platform::XPCConnection::machService(configuration.serviceName);
    connection->setRemoteObjectInterface(platform::XPCInterface(configuration.protocol));
    if (configuration.export_) {
        connection->setExportedInterface(platform::XPCInterface(configuration.export_->protocol));
        connection->setExportedObject(configuration.export_->object);
    }
    state_ = State{Phase::suspended, std::move(connection)};
}

rt::Task<bool> MachServiceXPCClient::isActive() {
    co_await rt::hopTo(executor_);
    co_return state_.phase == Phase::connected;
}

rt::Task<void> MachServiceXPCClient::activate() {
    co_await rt::hopTo(executor_);
    if (state_.phase != Phase::suspended) throw invalidStateError();
    auto connection = state_.connection;
    std::weak_ptr<MachServiceXPCClient> weak = weak_from_this();
    std::weak_ptr<platform::XPCConnection> weakConnection = connection;
    connection->setInterruptionHandler([weak, weakConnection] {
        if (auto self = weak.lock()) {
            rt::spawn(self->executor_, deliver(weak, Event::interrupted, weakConnection.lock()),
                      "XPC interruption");
        }
    });
    connection->setInvalidationHandler([weak, weakConnection] {
        if (auto self = weak.lock()) {
            rt::spawn(self->executor_, deliver(weak, Event::invalidated, weakConnection.lock()),
                      "XPC invalidation");
        }
    });
    connection->activate();
    state_ = State{Phase::connected, std::move(connection)};
}

rt::Task<void> MachServiceXPCClient::deactivate() {
    co_await rt::hopTo(executor_);
    if (state_.phase != Phase::connected) throw invalidStateError();
    state_.connection->suspend();
    state_.phase = Phase::suspended;
}

rt::Task<void> MachServiceXPCClient::close() {
    co_await rt::hopTo(executor_);
    if (state_.phase == Phase::connected) {
        state_.connection->invalidate();
    } else if (state_.phase == Phase::suspended) {
        state_.connection->activate();
        state_.connection->invalidate();
    }
    state_ = State{};
}

rt::Task<MachServiceXPCClient::UncheckedProxy> MachServiceXPCClient::proxy() {
    co_await rt::hopTo(executor_);
    if (state_.phase != Phase::connected) throw invalidStateError();
    std::weak_ptr<MachServiceXPCClient> weak = weak_from_this();
    co_return UncheckedProxy{
        state_.connection->remoteObjectProxyWithErrorHandler([weak](const platform::PlatformError& error) {
            if (auto self = weak.lock()) {
                rt::spawn(self->executor_, deliverError(weak, std::make_exception_ptr(error)),
                          "XPC proxy error");
            }
        })};
}

rt::Task<void> MachServiceXPCClient::updateDelegate(std::weak_ptr<MachServiceXPCClientDelegate> delegate) {
    co_await rt::hopTo(executor_);
    delegate_ = std::move(delegate);
}

rt::Task<std::string> MachServiceXPCClient::stateDescription() {
    co_await rt::hopTo(executor_);
    co_return state_.text();
}

rt::Task<void> MachServiceXPCClient::deliver(std::weak_ptr<MachServiceXPCClient> weak, Event event,
                                             std::shared_ptr<platform::XPCConnection> connection) {
    auto self = weak.lock();
    if (!self) co_return;
    if (event == Event::invalidated && self->state_.connection == connection) self->state_ = State{};
    auto delegate = self->delegate_.lock();
    if (!delegate) co_return;
    if (event == Event::interrupted) {
        co_await delegate->connectionWasInterrupted(*self);
    } else {
        co_await delegate->connectionWasInvalidated(*self);
    }
}

rt::Task<void> MachServiceXPCClient::deliverError(std::weak_ptr<MachServiceXPCClient> weak,
                                                  std::exception_ptr error) {
    auto self = weak.lock();
    if (!self) co_return;
    if (auto delegate = self->delegate_.lock()) co_await delegate->connectionDidReceiveError(*self, error);
}
