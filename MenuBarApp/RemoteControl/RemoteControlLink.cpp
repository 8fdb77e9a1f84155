/*
 * Keeps the agent's copy of the main application's state current and routes hot-key actions to the
 * commander. Connection events start a fetch, and pushes arrive through updateWith; both take a
 * number from one counter and end in applyState on the main thread, which refuses numbers older
 * than the one applied. Entry points that may run on other threads touch only atomic or locked
 * members and leave the rest to main-thread tasks. Those tasks carry a weak pointer, so a waiting
 * fetch does not keep the link alive.
 */
#include "MenuBarApp/RemoteControl/RemoteControlLink.h"

#include <atomic>

#include "MenuBarApp/RemoteControl/AgentLog.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/workspace/Workspace.h"

using Bytes = platform::PlistValue::Bytes;

namespace {

// Whether `failure` is the service's error `errorCase`.
bool isServiceError(const std::exception_ptr& failure, MachServiceXPCService::ErrorCase errorCase) {
    // The type behind an exception_ptr can only be examined by rethrowing it. The pointer must not
    // be null, since rethrowing a null one is undefined.
    try {
        std::rethrow_exception(failure);
    } catch (const MachServiceXPCService::Error& error) {
        return error == errorCase;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Works in two steps because no weak pointer to the link exists until a shared_ptr owns it, so the
// delegates and the hot-key queue cannot be set up in the constructor.
std::shared_ptr<RemoteControlLink> RemoteControlLink::make(Configuration configuration) {
    auto link = std::shared_ptr<RemoteControlLink>(new RemoteControlLink(std::move(configuration)));
    link->remoteControl_->setDelegate(std::weak_ptr<RemoteControlling>(link));
    link->mainAppProxy_->setDelegate(std::weak_ptr<MainAppProxyDelegate>(link));
    link->hotKeys_ =
        std::make_shared<HotKeyProcessorQueue>(link->main_, std::weak_ptr<HotKeyProcessorDelegate>(link));
    return link;
}

// Members are initialized in declaration order, so configuration_ is filled before the service
// name is read from it. The commander's lambdas may capture this because the link owns the
// commander.
RemoteControlLink::RemoteControlLink(Configuration configuration)
    : configuration_(std::move(configuration)),
      main_(rt::mainExecutor()),
      remoteControl_(std::make_shared<VistrelMenuBarProxy>()),
      mainAppProxy_(std::make_shared<MainAppProxy>(configuration_.serviceName, remoteControl_,
                                                   configuration_.allowedExecutable)),
      commander_([this] { return proxy(); },
                 [this]() -> const std::optional<RemoteControlState>& { return state_; },
                 [this](std::vector<platform::UrlQueryItem> items) { launchRecorder(std::move(items)); }) {}

// The listener is detached before the waiting fetches are failed. Their coroutines then resume,
// find the weak pointer expired and finish without touching the link.
RemoteControlLink::~RemoteControlLink() {
    mainAppProxy_->setDelegate({});
    pendingFetches_.failAll();
}

void RemoteControlLink::activate() {
    // Only the first activation sets the time; activating again after deactivate does not restart
    // the grace period.
    if (!activatedAt_) activatedAt_ = rt::currentClock().now();
    mainAppProxy_->activate();
}

bool RemoteControlLink::mainApplicationConnectedOrConnecting() const {
    if (mainAppProxy_->service().connectedOrConnecting()) return true;
    // Activated at 10.0 s, this is true at 10.9 s and false from 11.0 s on; a link that was never
    // activated gives false.
    return activatedAt_ && rt::currentClock().now() - *activatedAt_ < kArrivalGrace;
}

void RemoteControlLink::deactivate() {
    mainAppProxy_->deactivate();
}

void RemoteControlLink::setRemoteControlState(std::optional<RemoteControlState> state) {
    // The new state is in place before the observer runs, so an observer that reads
    // remoteControlState() sees the new value and gets the old one as its argument. It runs even
    // when the two are equal.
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
    // If a fetch takes 5 and a push then takes 6 and is applied, the fetch's late reply has 5 < 6
    // and is dropped.
    if (generation < appliedStateGeneration_) {
        agentlog::message("Dropped a remote control state older than the one shown.", LogLevel::debug);
        return;
    }
    appliedStateGeneration_ = generation;
    setRemoteControlState(std::move(state));
}

// A strong reference is held only in short scopes and never across the co_await, so the link can
// be destroyed while a reply is outstanding. Failures are stored in `failure` and handled together
// at the end.
rt::Task<void> RemoteControlLink::fetch(std::weak_ptr<RemoteControlLink> weak) {
    std::optional<RemoteControlledProxy> proxy;
    std::exception_ptr failure;
    std::optional<RemoteControlState> fetched;
    std::uint64_t generation = 0;
    if (auto self = weak.lock()) {
        // Taken before the request goes out, so a push arriving during the wait gets a higher
        // number.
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
                    auto self = weak.lock();
                    // The continuation must be ended on this path too, or the coroutine would stay
                    // suspended forever.
                    if (!self) {
                        PendingStateFetches::Fetch(std::move(continuation)).fail();
                        return;
                    }
                    // Registered before the request is sent, so a connection that breaks right
                    // after sending finds the fetch and can end it.
                    auto added = self->pendingFetches_.add(std::move(continuation));
                    id = added.first;
                    auto pending = std::move(added.second);
                    // The block holds the fetch and not the link, so a reply that comes after the
                    // fetch was failed or superseded is ignored.
                    proxy->updatedState([pending](Bytes reply) { pending->resume(std::move(reply)); });
                });
            // A reply that does not decode throws into the handler below and so clears the state,
            // unlike a push that does not decode.
            fetched = RemoteControlState(data);
        } catch (const PendingStateFetches::Superseded&) {
            agentlog::message("Gave up a state fetch without reply: newer fetches wait.", LogLevel::info);
            // No remove is needed, because add took the entry out before superseding it.
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        // Harmless when failAll has already emptied the map, or when id is still 0 because nothing
        // was added: real ids start at 1.
        if (auto self = weak.lock()) self->pendingFetches_.remove(id);
    }
    auto self = weak.lock();
    if (!self) co_return;
    if (failure) {
        if (isServiceError(failure, MachServiceXPCService::ErrorCase::proxyIsUnavailable)) {
            agentlog::message("Vistrel state is unavailable.", LogLevel::info);
        } else {
            agentlog::error(failure, "Failed to fetch remote control state", LogLevel::error);
        }
    }
    // After a failure `fetched` is empty, so this clears the state unless something newer has been
    // applied.
    self->applyState(std::move(fetched), generation);
}

void RemoteControlLink::updateWith(Bytes data) {
    agentlog::message("Receiving state update.", LogLevel::info);
    // Ordered where it arrives: a fetch sent before this push ends older than it, whenever its reply comes.
    const std::uint64_t generation = nextStateGeneration_.fetch_add(1);
    // Decoding happens on the arriving thread. A push that fails here leaves its number unused,
    // which does no harm as numbers are only compared, not counted.
    std::optional<RemoteControlState> state;
    try {
        state.emplace(data);
    } catch (const std::exception& error) {
        agentlog::error(error, "Failed to update remote control state", LogLevel::error);
        return;
    }
    // The lambda takes everything as parameters because those are kept in the coroutine's frame,
    // while captures would die with the temporary closure before the task runs.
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
    // The version is copied into the posted work, so the answer is given even if the link is gone
    // by then.
    main_.post([version = configuration_.bundleVersion, reply = std::move(reply)] { reply(version); });
}

// --- Connection events ---

void RemoteControlLink::connectionWasInterrupted(MainAppProxy&) {
    agentlog::message("Connection was interrupted.", LogLevel::info);
    // Done before the new fetch is started; the other way round, that fetch could already be
    // waiting and be failed along with the old ones.
    pendingFetches_.failAll();
    updateRemoteControlState();
}

void RemoteControlLink::connectionWasInvalidated(MainAppProxy&) {
    agentlog::message("Connection was invalidated.", LogLevel::info);
    pendingFetches_.failAll();
    updateRemoteControlState();
}

void RemoteControlLink::connectionDidReceiveError(MainAppProxy&, std::exception_ptr error) {
    agentlog::error(error, "Connection did receive error", LogLevel::info);
    pendingFetches_.failAll();
    updateRemoteControlState();
}

void RemoteControlLink::proxyAcceptedConnection(MainAppProxy&) {
    agentlog::message("Proxy accepted connection.", LogLevel::info);
    updateRemoteControlState();
}

void RemoteControlLink::proxyRefusedConnectionWithError(MainAppProxy&, std::exception_ptr error) {
    std::optional<std::string> line;
    {
        // Events may arrive on several threads, so the throttle is locked; the line is written
        // after the lock is released.
        std::lock_guard lock(refusalLogMutex_);
        line = refusalLog_.pass(rt::currentClock().now(), "Proxy refused connection");
    }
    if (line) agentlog::error(error, *line, LogLevel::info);
    // A peer that is not the main application says nothing about the main application's state: asking it
    // again would let any program of the user make the agent fetch without end.
    if (isServiceError(error, MachServiceXPCService::ErrorCase::peerIsNotAllowed)) return;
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

void RemoteControlLink::launchRecorder(std::vector<platform::UrlQueryItem> queryItems) {
    if (configuration_.launchRecorder) {
        configuration_.launchRecorder(std::move(queryItems));
        // The posted work captures the items but not the link, and calls a static function.
        return;
    }
    // Handing the link over may wait on its handler: it leaves the main thread.
    linkOpener_.post([items = std::move(queryItems)]() mutable { openRecorderLink(std::move(items)); });
}

void RemoteControlLink::openRecorderLink(std::vector<platform::UrlQueryItem> queryItems) {
    auto components = platform::UrlComponents::parse("quolt-hybrid:///recorder");
    if (!components) {
        agentlog::message("Failed to construct URL for screenRecorder.", LogLevel::error);
        return;
    }
    // Items record=true and screen=true become the query record=true&screen=true, in that order.
    components->setQueryItems(std::move(queryItems));
    const auto url = components->url();
    if (!url) {
        agentlog::message("Failed to reconstruct URL for screenRecorder.", LogLevel::error);
        return;
    }
    platform::workspace::open(*url);
}
