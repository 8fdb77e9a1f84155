#include "CameraExtensionHost/SystemExtension/SystemExtensionRequestManager.h"

#include "CameraExtensionHost/SystemExtension/SystemDelegate.h"
#include "Platform/appkit/Application.h"
#include "Platform/foundation/notifications/NotificationCenter.h"
#include "Platform/runtime/Spawn.h"

using Manager = SystemExtensionRequestManager;
using sysext::RequestKind;

std::shared_ptr<Manager> Manager::create(std::string systemExtensionIdentifier,
                                         sysext::ExtensionService& service,
                                         std::optional<platform::Bundle> application) {
    std::shared_ptr<Manager> manager(
        new Manager(std::move(systemExtensionIdentifier), service, std::move(application)));
    manager->requestDelegate_ = std::make_shared<SystemDelegate>(manager, manager->identifier_);
    return manager;
}

Manager::SystemExtensionRequestManager(std::string identifier, sysext::ExtensionService& service,
                                       std::optional<platform::Bundle> application)
    : identifier_(std::move(identifier)),
      service_(service),
      application_(application ? std::move(*application) : platform::Bundle::main()) {}

Manager::~SystemExtensionRequestManager() = default;

std::shared_ptr<sysext::Request> Manager::makeRequest(RequestKind kind) const {
    return std::make_shared<sysext::Request>(kind, identifier_, requestDelegate_->queue(), requestDelegate_);
}

rt::Task<void> Manager::start(std::weak_ptr<Delegate> delegate) {
    co_await rt::hopTo(executor_);
    delegate_ = std::move(delegate);
    // The workspace's notices exist from system 15.1 on; before that the application's activation tells.
    if (platform::ProcessInfoSystem::isOperatingSystemAtLeastVersion({15, 1, 0})) {
        service_.addObserver(requestDelegate_);
        observesWorkspace_ = true;
    } else {
        addApplicationObservance();
    }
}

rt::Task<void> Manager::stop() {
    co_await rt::hopTo(executor_);
    delegate_.reset();
    extensionStateWhenApplicationResignedActive_.reset();
    if (observesWorkspace_) service_.removeObserver(requestDelegate_);
    observesWorkspace_ = false;
    removeApplicationObservance();
}

void Manager::addApplicationObservance() {
    removeApplicationObservance();
    const void* application = &platform::NSApplication::shared();
    auto observe = [&](const char* name, rt::Task<void> (*task)(std::shared_ptr<Manager>)) {
        applicationObservance_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, executor_,
            [weak = weak_from_this(), application, task](const platform::Notification& notice) {
                auto self = weak.lock();
                if (!self || notice.object != application) return;
                Manager& manager = *self;
                rt::spawn(manager.executor_, task(std::move(self)),
                          "SystemExtensionRequestManager application");
            }));
    };
    observe(platform::kNSApplicationDidResignActiveNotification, &Manager::applicationResignedActive);
    observe(platform::kNSApplicationDidBecomeActiveNotification, &Manager::applicationBecameActive);
}

void Manager::removeApplicationObservance() {
    for (auto& observance : applicationObservance_) observance.cancel();
    applicationObservance_.clear();
}

rt::Task<void> Manager::applicationResignedActive(std::shared_ptr<Manager> self) {
    co_await rt::hopTo(self->executor_);
    try {
        self->extensionStateWhenApplicationResignedActive_ = co_await self->extensionState();
    } catch (...) {
        self->reportFailure(std::current_exception());  // the remembered state stays
    }
}

rt::Task<void> Manager::applicationBecameActive(std::shared_ptr<Manager> self) {
    co_await rt::hopTo(self->executor_);
    std::optional<ExtensionState> state;
    try {
        state = co_await self->extensionState();
    } catch (...) {
        self->reportFailure(std::current_exception());
        co_return;
    }
    if (state != self->extensionStateWhenApplicationResignedActive_) self->reportState(*state);
}

rt::Task<Manager::ExtensionState> Manager::extensionState() {
    co_await rt::hopTo(executor_);
    co_return co_await submitRequest(makeRequest(RequestKind::properties), RequestType::properties);
}

rt::Task<Manager::PropertiesList> Manager::extensionProperties() {
    co_await rt::hopTo(executor_);
    co_return co_await submitPropertiesRequest(makeRequest(RequestKind::properties));
}

rt::Task<Manager::ExtensionState> Manager::requestActivation() {
    co_await rt::hopTo(executor_);
    try {
        const ExtensionState current = co_await extensionState();
        if (!current.allowsInstallation())
            throw Error(Error::failedWithRequestUnavailableInCurrentState{current});
        const ExtensionState result =
            co_await submitRequest(makeRequest(RequestKind::activation), RequestType::activation);
        if (result.stateCase() != ExtensionState::Case::installed) co_return result;
        // Read again, so that a newer copy inside the application shows as needing an update.
        const ExtensionState after = co_await extensionState();
        co_return after;
    } catch (const platform::PlatformError& error) {
        if (sysext::isSystemExtensionError(error) && error.code() == sysext::kExtensionNotFound) {
            throw Error(Error::activationMaySucceedOnRetry{sysext::kExtensionNotFound});
        }
        throw;
    }
}

rt::Task<Manager::ExtensionState> Manager::requestDeactivation() {
    co_await rt::hopTo(executor_);
    const ExtensionState current = co_await extensionState();
    if (!current.allowsUninstallation())
        throw Error(Error::failedWithRequestUnavailableInCurrentState{current});
    co_return co_await submitRequest(makeRequest(RequestKind::deactivation), RequestType::deactivation);
}

// The slot ----------------------------------------------------------------------------------------------

rt::Task<void> Manager::waitForSlot() {
    if (std::holds_alternative<Idle>(requestState_) && !slotHandedOver_ && waiters_.empty()) co_return;
    const rt::TaskContext context = co_await rt::currentContext();
    const std::uint64_t id = nextWaiterId_++;
    rt::CancelState::CallbackId cancelCallback = 0;
    std::weak_ptr<Manager> weakSelf = weak_from_this();
    co_await rt::withCheckedContinuation<void>(
        "SystemExtensionRequestManager slot", [&](rt::CheckedContinuation<void> continuation) {
            waiters_.push_back(Waiter{id, continuation});
            if (!context.cancel) return;
            cancelCallback = context.cancel->onCancel([weakSelf, id] {
                if (auto self = weakSelf.lock()) {
                    self->executor_.post([self, id] { self->cancelWaiter(id); });
                }
            });
        });
    if (context.cancel) context.cancel->removeCallback(cancelCallback);
    slotHandedOver_ = false;  // the slot is ours now
}

void Manager::cancelWaiter(std::uint64_t id) {
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
        if (it->id != id) continue;
        const rt::CheckedContinuation<void> continuation = it->continuation;
        waiters_.erase(it);
        continuation.resumeThrowing(rt::CancellationError());
        return;
    }
}

void Manager::freeSlot() {
    requestState_.emplace<Idle>();
    if (waiters_.empty()) return;
    const rt::CheckedContinuation<void> next = waiters_.front().continuation;
    waiters_.pop_front();
    slotHandedOver_ = true;
    next.resume();
}

rt::Task<Manager::ExtensionState> Manager::submitRequest(std::shared_ptr<sysext::Request> request,
                                                         RequestType type) {
    co_await waitForSlot();
    const ExtensionState state = co_await rt::withCheckedContinuation<ExtensionState>(
        "SystemExtensionRequestManager request", [&](rt::CheckedContinuation<ExtensionState> caller) {
            requestState_.emplace<Requesting>(Requesting{request, type, caller});
            service_.submit(request);
        });
    if (state.stateCase() == ExtensionState::Case::error) std::rethrow_exception(state.carriedError());
    if (state.stateCase() == ExtensionState::Case::unknown) throw Error(Error::unknownState{});
    co_return state;
}

rt::Task<Manager::PropertiesList> Manager::submitPropertiesRequest(std::shared_ptr<sysext::Request> request) {
    co_await waitForSlot();
    co_return co_await rt::withCheckedContinuation<PropertiesList>(
        "SystemExtensionRequestManager properties request",
        [&](rt::CheckedContinuation<PropertiesList> caller) {
            requestState_.emplace<RequestingProperties>(RequestingProperties{request, caller});
            service_.submit(request);
        });
}

// Answers -----------------------------------------------------------------------------------------------

void Manager::updateState(const ExtensionState& state, const std::shared_ptr<sysext::Request>& request,
                          std::optional<platform::PlatformError> failure) {
    if (auto* pending = std::get_if<Requesting>(&requestState_); pending && pending->request == request) {
        const auto caller = pending->caller;
        freeSlot();
        caller.resume(state);
        return;
    }
    reportFailure(std::make_exception_ptr(Error(Error::failedWithNonCriticalInconsistentRequestUpdate{})));
    // A properties read that fails or asks for approval gets no other answer: end it here.
    failPending(request, failure ? std::make_exception_ptr(*failure)
                                 : std::make_exception_ptr(
                                       Error(Error::failedWithNonCriticalInconsistentRequestUpdate{})));
}

void Manager::failPending(const std::shared_ptr<sysext::Request>& request, std::exception_ptr error) {
    if (auto* pending = std::get_if<Requesting>(&requestState_); pending && pending->request == request) {
        const auto caller = pending->caller;
        freeSlot();
        caller.resumeThrowing(std::move(error));
    } else if (auto* properties = std::get_if<RequestingProperties>(&requestState_);
               properties && properties->request == request) {
        const auto caller = properties->caller;
        freeSlot();
        caller.resumeThrowing(std::move(error));
    }
}

void Manager::updateState(const std::shared_ptr<sysext::Request>& request, sysext::RequestResult result) {
    using Case = ExtensionState::Case;
    if (auto* pending = std::get_if<Requesting>(&requestState_);
        pending && pending->request == request && pending->type != RequestType::properties) {
        Case state = Case::unknown;
        if (result == sysext::RequestResult::willCompleteAfterReboot) {
            state = Case::requiresReboot;
        } else if (result == sysext::RequestResult::completed) {
            state = pending->type == RequestType::activation ? Case::installed : Case::uninstalling;
        }
        const auto caller = pending->caller;
        freeSlot();
        caller.resume(ExtensionState(state));
        return;
    }
    const bool completed = result == sysext::RequestResult::completed;
    if (request->className() == "OSSystemExtensionActivationRequest") {
        reportState(completed ? Case::installed : Case::requiresReboot);
    } else if (request->className() == "OSSystemExtensionDeactivationRequest") {
        reportState(completed ? Case::uninstalling : Case::requiresReboot);
    } else {
        reportFailure(std::make_exception_ptr(Error(Error::failedWithInconsistentRequestUpdate{})));
    }
    // A result for the pending properties read is no answer to it; end it rather than hold the slot.
    failPending(request, std::make_exception_ptr(Error(Error::failedWithInconsistentRequestUpdate{})));
}

void Manager::updateState(const PropertiesList& properties, const std::shared_ptr<sysext::Request>& request) {
    if (auto* pending = std::get_if<Requesting>(&requestState_); pending && pending->request == request) {
        const auto caller = pending->caller;
        const ExtensionState state = stateFromProperties(properties);
        freeSlot();
        caller.resume(state);
        return;
    }
    if (auto* pending = std::get_if<RequestingProperties>(&requestState_);
        pending && pending->request == request) {
        const auto caller = pending->caller;
        freeSlot();
        caller.resume(properties);
        return;
    }
    reportFailure(std::make_exception_ptr(Error(Error::failedWithInconsistentRequestUpdate{})));
}

Manager::ExtensionState Manager::stateFromProperties(const PropertiesList& properties) const {
    using Case = ExtensionState::Case;
    const auto relevant = mostRelevant(properties);
    if (!relevant) return Case::notInstalled;
    switch (activationState(*relevant)) {
        case SystemExtensionActivationState::disabled:
            return Case::disabled;
        case SystemExtensionActivationState::awaitingUserApproval:
            return Case::awaitingUserApproval;
        case SystemExtensionActivationState::uninstalling:
            return Case::uninstalling;
        case SystemExtensionActivationState::enabled:
            break;
    }
    return isOlderThanSystemExtensionBundle(*relevant, identifier_, application_) ? Case::needsUpdate
                                                                                  : Case::installed;
}

void Manager::willReplace(const sysext::ExtensionProperties& existing,
                          const sysext::ExtensionProperties& replacement) {
    if (auto delegate = delegate_.lock()) delegate->willReplaceExtension(*this, existing, replacement);
}

rt::Task<void> Manager::extensionWillBecomeInactive(std::shared_ptr<Manager> self) {
    co_await rt::hopTo(self->executor_);
    std::optional<ExtensionState> state;
    try {
        state = co_await self->extensionState();
    } catch (...) {
        co_return;  // nothing can be said
    }
    if (state->stateCase() != ExtensionState::Case::awaitingUserApproval) {
        self->reportState(ExtensionState::Case::uninstalling);
    }
}

void Manager::reportState(const ExtensionState& state) {
    if (auto delegate = delegate_.lock()) delegate->didUpdateExtensionState(*this, state);
}

void Manager::reportFailure(std::exception_ptr error) {
    if (auto delegate = delegate_.lock()) delegate->didFailWithError(*this, std::move(error));
}
