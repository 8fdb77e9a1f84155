// SystemExtensionRequestManager: installs, updates and removes one system extension (the virtual camera)
// through the system-extension service, one request at a time, turning the service's answers into the
// results of its operations, and tells its delegate about changes seen outside a request (the user
// approving, disabling or removing the extension; late results; answers that fit no request).
//
// One request slot: a caller that finds it busy waits its turn (first come, first served) and is woken
// when the slot frees; cancelling a waiting caller ends its wait with rt::CancellationError. An answer for
// the pending request that does not fit it (a failure or approval for a properties read, a result for a
// properties read) ends the pending call with an error and frees the slot; the delegate hears of it too.
//
// Threading: a serialised object: every operation and every answer runs on executor(), one at a time;
// a caller suspended on the service lets others run. Delegate calls come from executor(), never from the
// main thread. The service answers on the request delegate's queue; each answer is handed to executor().
// Lifetime: made by create() and shared; callers keep it alive across their calls. Owns its SystemDelegate
// (the service holds it weakly), so answers arriving after the manager is gone are dropped. Holds the
// delegate weakly. Destroying it with callers still waiting is a programming error (their waits end with
// rt::ContinuationDroppedError).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "CameraExtensionHost/SystemExtension/SystemExtensionProperties.h"
#include "CameraExtensionHost/SystemExtension/SystemExtensionRequestManagerError.h"
#include "CameraExtensionHost/SystemExtension/SystemExtensionState.h"
#include "Platform/foundation/publisher/Cancellable.h"
#include "Platform/runtime/Continuation.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Task.h"

class SystemExtensionRequestManager;

// Told by the manager, on its executor, of what happens outside its pending request.
class SystemExtensionRequestManagerDelegate {
  public:
    virtual ~SystemExtensionRequestManagerDelegate() = default;
    virtual void didUpdateExtensionState(SystemExtensionRequestManager& manager,
                                         const SystemExtensionState& state) = 0;
    // An unexpected or inconsistent answer of the service, or a failed state check.
    virtual void didFailWithError(SystemExtensionRequestManager& manager, std::exception_ptr error) = 0;
    virtual void willReplaceExtension(SystemExtensionRequestManager& manager,
                                      const sysext::ExtensionProperties& existing,
                                      const sysext::ExtensionProperties& replacement) = 0;
};

class SystemExtensionRequestManager : public std::enable_shared_from_this<SystemExtensionRequestManager> {
  public:
    using ExtensionState = SystemExtensionState;
    using Error = SystemExtensionRequestManagerError;
    using Delegate = SystemExtensionRequestManagerDelegate;
    using PropertiesList = std::vector<sysext::ExtensionProperties>;
    enum class RequestType { activation, deactivation, properties };
    class SystemDelegate;

    // `application`: the bundle whose carried copy of the extension decides `needsUpdate`; null: the
    // running program's main bundle. `service` must outlive the manager.
    static std::shared_ptr<SystemExtensionRequestManager> create(
        std::string systemExtensionIdentifier, sysext::ExtensionService& service,
        std::optional<platform::Bundle> application = {});
    ~SystemExtensionRequestManager();

    const std::string& identifier() const { return identifier_; }
    rt::SerialExecutor& executor() { return executor_; }

    // Stores the delegate (weakly) and follows the extension outside requests: from system 15.1 on by the
    // service's workspace notices (the workspace's refusal is thrown), before that by the application
    // resigning and becoming active (the state when it resigned is remembered; a different state when it
    // comes back is reported).
    rt::Task<void> start(std::weak_ptr<Delegate> delegate);
    // Forgets the delegate and the remembered state and stops following.
    rt::Task<void> stop();

    rt::Task<ExtensionState> extensionState();
    rt::Task<PropertiesList> extensionProperties();
    rt::Task<ExtensionState> requestActivation();
    rt::Task<ExtensionState> requestDeactivation();

  private:
    friend class SystemDelegate;

    struct Requesting {
        std::shared_ptr<sysext::Request> request;
        RequestType type;
        rt::CheckedContinuation<ExtensionState> caller;
    };
    struct RequestingProperties {
        std::shared_ptr<sysext::Request> request;
        rt::CheckedContinuation<PropertiesList> caller;
    };
    struct Idle {};
    using RequestState = std::variant<Requesting, RequestingProperties, Idle>;

    struct Waiter {
        std::uint64_t id;
        rt::CheckedContinuation<void> continuation;
    };

    SystemExtensionRequestManager(std::string identifier, sysext::ExtensionService& service,
                                  std::optional<platform::Bundle> application);

    std::shared_ptr<sysext::Request> makeRequest(sysext::RequestKind kind) const;
    rt::Task<void> waitForSlot();
    void freeSlot();
    void cancelWaiter(std::uint64_t id);
    rt::Task<ExtensionState> submitRequest(std::shared_ptr<sysext::Request> request, RequestType type);
    rt::Task<PropertiesList> submitPropertiesRequest(std::shared_ptr<sysext::Request> request);

    // The answers, on the executor. `failure` is the service's error behind an `error` state.
    void updateState(const ExtensionState& state, const std::shared_ptr<sysext::Request>& request,
                     std::optional<platform::PlatformError> failure);
    void updateState(const std::shared_ptr<sysext::Request>& request, sysext::RequestResult result);
    void updateState(const PropertiesList& properties, const std::shared_ptr<sysext::Request>& request);
    // Ends the pending call for `request`, if any, with `error` and frees the slot.
    void failPending(const std::shared_ptr<sysext::Request>& request, std::exception_ptr error);
    void willReplace(const sysext::ExtensionProperties& existing,
                     const sysext::ExtensionProperties& replacement);
    static rt::Task<void> extensionWillBecomeInactive(std::shared_ptr<SystemExtensionRequestManager> self);
    void addApplicationObservance();
    void removeApplicationObservance();
    static rt::Task<void> applicationResignedActive(std::shared_ptr<SystemExtensionRequestManager> self);
    static rt::Task<void> applicationBecameActive(std::shared_ptr<SystemExtensionRequestManager> self);

    ExtensionState stateFromProperties(const PropertiesList& properties) const;
    void reportState(const ExtensionState& state);
    void reportFailure(std::exception_ptr error);

    const std::string identifier_;
    sysext::ExtensionService& service_;
    const platform::Bundle application_;
    std::shared_ptr<SystemDelegate> requestDelegate_;
    std::weak_ptr<Delegate> delegate_;
    RequestState requestState_{Idle{}};
    std::optional<ExtensionState> extensionStateWhenApplicationResignedActive_;
    bool observesWorkspace_ = false;
    std::vector<platform::Cancellable> applicationObservance_;
    std::list<Waiter> waiters_;
    bool slotHandedOver_ = false;  // a woken waiter owns the idle slot until it runs
    std::uint64_t nextWaiterId_ = 1;
    rt::SerialExecutor executor_{"SystemExtensionRequestManager"};
};
