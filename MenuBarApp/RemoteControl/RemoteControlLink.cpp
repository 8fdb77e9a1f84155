#include "MenuBarApp/RemoteControl/RemoteControlLink.h"

#include <atomic>

#include "MenuBarApp/RemoteControl/AgentLog.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/workspace/Workspace.h"

using Bytes = platform::PlistValue::Bytes;

struct RemoteControlLink::PendingFetch {
    explicit PendingFetch(rt::CheckedContinuation<Bytes> continuation)
        : continuation(std::move(continuation)) {}
    void resume(Bytes data) {
        if (!done.exchange(true)) continuation.resume(std::move(data));
    }
    // The reply will not come: the fetch ends as when no main application is connected.
    void fail() {
        if (!done.exchange(true))
            continuation.resumeThrowing(
                MachServiceXPCService::Error(MachServiceXPCService::ErrorCase::proxyIsUnavailable));
    }
    // Newer fetches wait for their replies: this one ends without changing the state.
    void supersede() {
        if (!done.exchange(true)) continuation.resumeThrowing(Superseded());
    }
    struct Superseded {};
    rt::CheckedContinuation<Bytes> continuation;
    std::atomic<bool> done{false};
};

namespace {

bool isProxyUnavailable(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const MachServiceXPCService::Error& error) {
        return error == MachServiceXPCService::ErrorCase::proxyIsUnavailable;
    } catch (...) {
        return false;
    }
}

}  // namespace

std::shared_ptr<RemoteControlLink> RemoteControlLink::make(Configuration configuration) {
    auto link = std::shared_ptr<RemoteControlLink>(new RemoteControlLink(std::move(configuration)));
    link->remoteControl_->setDelegate(std::weak_ptr<RemoteControlling>(link));
    link->mainAppProxy_->setDelegate(std::weak_ptr<MainAppProxyDelegate>(link));
    return link;
}

RemoteControlLink::RemoteControlLink(Configuration configuration)
    : configuration_(std::move(configuration)),
      main_(rt::mainExecutor()),
      remoteControl_(std::make_shared<VistrelMenuBarProxy>()),
      mainAppProxy_(std::make_shared<MainAppProxy>(configuration_.serviceName, remoteControl_,
                                                   configuration_.allowedExecutable)) {}

RemoteControlLink::~RemoteControlLink() {
    mainAppProxy_->setDelegate({});
    endPendingFetches();
}

void RemoteControlLink::activate() {
    mainAppProxy_->activate();
}

void RemoteControlLink::deactivate() {
    mainAppProxy_->deactivate();
}

void RemoteControlLink::setRemoteControlState(std::optional<RemoteControlState> state) {
    auto previous = std::exchange(state_, std::move(state));
    if (stateObserver_) stateObserver_(previous);
}

std::optional<RemoteControlledProxy> RemoteControlLink::proxy() {
    try {
        return mainAppProxy_->proxy();
    } catch (const MachServiceXPCService::Error& error) {
        if (error == MachServiceXPCService::ErrorCase::proxyIsUnavailable) {
            agentlog::message("Vistrel proxy is unavailable.", LogLevel::info);
        } else {
            agentlog::error(error, "Failed to get Vistrel proxy", LogLevel::info);
        }
    } catch (const std::exception& error) {
        agentlog::error(error, "Failed to get Vistrel proxy", LogLevel::info);
    }
    return std::nullopt;
}

// --- State fetch and push ---

void RemoteControlLink::updateRemoteControlState() {
    // Also called by the connection events on the XPC queues: the fetch itself runs on the main thread.
    rt::spawn(main_, fetchRemoteControlState(), "RemoteControlLink.updateRemoteControlState");
}

rt::Task<void> RemoteControlLink::fetchRemoteControlState() {
    // The task holds the link weakly from the start: it may begin after the link is gone.
    return fetch(weak_from_this());
}

void RemoteControlLink::applyState(std::optional<RemoteControlState> state, std::uint64_t generation) {
    if (generation < appliedStateGeneration_) {
        agentlog::message("Dropped a remote control state older than the one shown.", LogLevel::debug);
        return;
    }
    appliedStateGeneration_ = generation;
    setRemoteControlState(std::move(state));
}

rt::Task<void> RemoteControlLink::fetch(std::weak_ptr<RemoteControlLink> weak) {
    std::optional<RemoteControlledProxy> proxy;
    std::exception_ptr failure;
    std::optional<RemoteControlState> fetched;
    std::uint64_t generation = 0;
    if (auto self = weak.lock()) {
        generation = self->nextStateGeneration_.fetch_add(1);
        try {
            proxy = self->mainAppProxy_->proxy();
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        co_return;
    }
    if (proxy) {
        std::uint64_t id = 0;
        try {
            Bytes data = co_await rt::withCheckedContinuation<Bytes>(
                "RemoteControlLink.fetch", [&weak, &proxy, &id](rt::CheckedContinuation<Bytes> continuation) {
                    auto pending = std::make_shared<PendingFetch>(continuation);
                    auto self = weak.lock();
                    if (!self) {
                        pending->fail();
                        return;
                    }
                    std::shared_ptr<PendingFetch> oldest;
                    {
                        std::lock_guard lock(self->fetchMutex_);
                        id = self->nextFetch_++;
                        self->pendingFetches_.emplace(id, pending);
                        if (self->pendingFetches_.size() > kMaximumPendingFetches) {
                            oldest = std::move(self->pendingFetches_.begin()->second);
                            self->pendingFetches_.erase(self->pendingFetches_.begin());
                        }
                    }
                    if (oldest) oldest->supersede();
                    proxy->updatedState([pending](Bytes reply) { pending->resume(std::move(reply)); });
                });
            fetched = RemoteControlState(data);
        } catch (const PendingFetch::Superseded&) {
            agentlog::message("Gave up a state fetch without reply: newer fetches wait.", LogLevel::info);
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->fetchMutex_);
            self->pendingFetches_.erase(id);
        }
    }
    auto self = weak.lock();
    if (!self) co_return;
    if (failure) {
        if (isProxyUnavailable(failure)) {
            agentlog::message("Vistrel state is unavailable.", LogLevel::info);
        } else {
            agentlog::error(failure, "Failed to fetch remote control state", LogLevel::error);
        }
    }
    self->applyState(std::move(fetched), generation);
}

void RemoteControlLink::endPendingFetches() {
    std::map<std::uint64_t, std::shared_ptr<PendingFetch>> pending;
    {
        std::lock_guard lock(fetchMutex_);
        pending.swap(pendingFetches_);
    }
    for (auto& [id, fetch] : pending) fetch->fail();
}

void RemoteControlLink::updateWith(Bytes data) {
    agentlog::message("Receiving state update.", LogLevel::info);
    // Ordered where it arrives: a fetch sent before this push ends older than it, whenever its reply comes.
    const std::uint64_t generation = nextStateGeneration_.fetch_add(1);
    std::optional<RemoteControlState> state;
    try {
        state.emplace(data);
    } catch (const std::exception& error) {
        agentlog::error(error, "Failed to update remote control state", LogLevel::error);
        return;
    }
    rt::spawn(
        main_,
        [](std::weak_ptr<RemoteControlLink> weak, RemoteControlState pushed,
           std::uint64_t order) -> rt::Task<void> {
            if (auto self = weak.lock()) self->applyState(std::move(pushed), order);
            co_return;
        }(weak_from_this(), std::move(*state), generation),
        "RemoteControlLink.updateWith");
}

void RemoteControlLink::versionWithCompletionHandler(std::function<void(std::string version)> reply) {
    main_.post([version = configuration_.bundleVersion, reply = std::move(reply)] { reply(version); });
}

// --- Connection events ---

void RemoteControlLink::connectionWasInterrupted(MainAppProxy&) {
    agentlog::message("Connection was interrupted.", LogLevel::info);
    endPendingFetches();
    updateRemoteControlState();
}

void RemoteControlLink::connectionWasInvalidated(MainAppProxy&) {
    agentlog::message("Connection was invalidated.", LogLevel::info);
    endPendingFetches();
    updateRemoteControlState();
}

void RemoteControlLink::connectionDidReceiveError(MainAppProxy&, std::exception_ptr error) {
    agentlog::error(error, "Connection did receive error", LogLevel::info);
    endPendingFetches();
    updateRemoteControlState();
}

void RemoteControlLink::proxyAcceptedConnection(MainAppProxy&) {
    agentlog::message("Proxy accepted connection.", LogLevel::info);
    updateRemoteControlState();
}

void RemoteControlLink::proxyRefusedConnectionWithError(MainAppProxy&, std::exception_ptr error) {
    agentlog::error(error, "Proxy refused connection", LogLevel::info);
    updateRemoteControlState();
}

// --- Hot-key operations ---

void RemoteControlLink::executeHotKeyAction(HotKeyAction action) {
    rt::spawn(
        main_,
        [](std::weak_ptr<RemoteControlLink> weak, HotKeyAction fired) -> rt::Task<void> {
            if (auto self = weak.lock()) self->perform(fired);
            co_return;
        }(weak_from_this(), action),
        "RemoteControlLink.executeHotKeyAction");
}

const std::shared_ptr<HotKeyProcessor>& RemoteControlLink::hotKeyProcessor() {
    if (!hotKeyProcessor_)
        hotKeyProcessor_ =
            std::make_shared<HotKeyProcessor>(std::weak_ptr<HotKeyProcessorDelegate>(weak_from_this()));
    return hotKeyProcessor_;
}

void RemoteControlLink::enqueueHotKeyProcessorOperation(std::function<rt::Task<void>()> operation) {
    auto previous = hotKeyProcessorOperation_;
    hotKeyProcessorOperation_ = rt::spawn(main_, runAfter(std::move(previous), std::move(operation)),
                                          "RemoteControlLink.hotKeyOperation");
}

rt::Task<void> RemoteControlLink::runAfter(rt::TaskHandle<void> previous,
                                           std::function<rt::Task<void>()> operation) {
    if (previous.valid()) {
        try {
            co_await previous.value();
        } catch (...) {
            // This one runs all the same; the failure is logged, never lost.
            agentlog::error(std::current_exception(), "Hotkey processor operation failed", LogLevel::error);
        }
    }
    co_await operation();
}

void RemoteControlLink::queueHotKeyProcessorUpdate(HotKeyRegistrationList registrations, bool changed) {
    enqueueHotKeyProcessorOperation([weak = weak_from_this(), registrations = std::move(registrations),
                                     changed] { return processorUpdate(weak, registrations, changed); });
}

void RemoteControlLink::queueHotKeyProcessorSuspend() {
    enqueueHotKeyProcessorOperation([weak = weak_from_this()] { return processorSuspend(weak); });
}

rt::Task<void> RemoteControlLink::processorUpdate(std::weak_ptr<RemoteControlLink> weak,
                                                  HotKeyRegistrationList list, bool changed) {
    std::shared_ptr<HotKeyProcessor> processor;
    if (auto self = weak.lock()) processor = self->hotKeyProcessor();
    if (!processor) co_return;
    const bool running = co_await processor->isRunning();
    if (!running) {
        co_await processor->start(std::move(list));
        co_return;
    }
    const bool stillRunning = co_await processor->isRunning();
    if (stillRunning && changed) co_await processor->updateRegistrations(std::move(list));
}

rt::Task<void> RemoteControlLink::processorSuspend(std::weak_ptr<RemoteControlLink> weak) {
    std::shared_ptr<HotKeyProcessor> processor;
    if (auto self = weak.lock()) processor = self->hotKeyProcessor();
    if (!processor) co_return;
    const bool running = co_await processor->isRunning();
    if (running) co_await processor->stop();
}
