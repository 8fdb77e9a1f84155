// SystemExtensions: the platform's system-extension service as the programs use it. A program asks the
// service to activate (install or update), deactivate (remove) or describe the installed copies of one
// extension by its bundle identifier; each request carries a delegate, and the service answers on the
// request's queue: the user must approve, finished (or will finish after a reboot), failed with an error of
// the "OSSystemExtensionErrorDomain" domain, found the installed copies' properties, and, before it
// replaces an installed copy, asks whether to replace it. A workspace tells observers that an extension
// will become enabled, disabled or inactive.
// ExtensionService is the interface; FakeExtensionService (FakeExtensionService.h) answers as a test
// scripts it.
// Threading: submit() and the workspace calls from any thread; delegate callbacks arrive on the request's
// queue, workspace notices on a thread of the service's choosing.
// Lifetime: a request holds its delegate weakly and shares its queue, so answers that come after the asker
// is gone still find the queue; a delegate that is gone gets no answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/foundation/PlatformError.h"
#include "Platform/runtime/DispatchQueue.h"

namespace platform::sysext {

inline constexpr char kOSSystemExtensionErrorDomain[] = "OSSystemExtensionErrorDomain";
inline constexpr char kNSLocalizedRecoverySuggestionErrorKey[] = "NSLocalizedRecoverySuggestion";

// The codes of the system-extension error domain.
enum OSSystemExtensionErrorCode : std::int64_t {
    kUnknown = 1,
    kMissingEntitlement = 2,
    kUnsupportedParentBundleLocation = 3,
    kExtensionNotFound = 4,
    kExtensionMissingIdentifier = 5,
    kDuplicateExtensionIdentifier = 6,
    kUnknownExtensionCategory = 7,
    kCodeSignatureInvalid = 8,
    kValidationFailed = 9,
    kForbiddenBySystemPolicy = 10,
    kRequestCanceled = 11,
    kRequestSuperseded = 12,
    kAuthorizationRequired = 13,
};

// A system-extension error with `code` and no user information, as the service reports most failures.
inline PlatformError systemExtensionError(std::int64_t code, UserInfo userInfo = {}) {
    return PlatformError(kOSSystemExtensionErrorDomain, code, std::move(userInfo));
}
inline bool isSystemExtensionError(const PlatformError& error) {
    return error.domain() == kOSSystemExtensionErrorDomain;
}

// What the service knows of one installed copy of an extension.
struct ExtensionProperties {
    std::string bundleIdentifier;
    std::string bundleVersion;       // "CFBundleVersion"
    std::string bundleShortVersion;  // "CFBundleShortVersionString"
    bool isEnabled = false;
    bool isAwaitingUserApproval = false;
    bool isUninstalling = false;

    bool operator==(const ExtensionProperties&) const = default;
};

// How a request ended. Other raw values may arrive from a newer service.
enum class RequestResult : std::int64_t { completed = 0, willCompleteAfterReboot = 1 };

enum class ReplacementAction : std::int64_t { cancel = 0, replace = 1 };

enum class RequestKind { activation, deactivation, properties };

class Request;

class RequestDelegate {
  public:
    virtual ~RequestDelegate() = default;
    virtual ReplacementAction actionForReplacingExtension(const std::shared_ptr<Request>& request,
                                                          const ExtensionProperties& existing,
                                                          const ExtensionProperties& replacement) = 0;
    virtual void requestNeedsUserApproval(const std::shared_ptr<Request>& request) = 0;
    virtual void requestDidFinish(const std::shared_ptr<Request>& request, RequestResult result) = 0;
    virtual void requestDidFail(const std::shared_ptr<Request>& request, const PlatformError& error) = 0;
    virtual void requestFoundProperties(const std::shared_ptr<Request>& request,
                                        const std::vector<ExtensionProperties>& properties) = 0;
};

// One request. Requests are compared by identity (the same object), never by contents.
class Request : public std::enable_shared_from_this<Request> {
  public:
    static std::shared_ptr<Request> activation(std::string identifier,
                                               const std::shared_ptr<rt::DispatchQueue>& queue,
                                               std::weak_ptr<RequestDelegate> delegate);
    static std::shared_ptr<Request> deactivation(std::string identifier,
                                                 const std::shared_ptr<rt::DispatchQueue>& queue,
                                                 std::weak_ptr<RequestDelegate> delegate);
    static std::shared_ptr<Request> properties(std::string identifier,
                                               const std::shared_ptr<rt::DispatchQueue>& queue,
                                               std::weak_ptr<RequestDelegate> delegate);

    RequestKind kind() const { return kind_; }
    const std::string& identifier() const { return identifier_; }
    rt::DispatchQueue& queue() const { return *queue_; }
    std::shared_ptr<RequestDelegate> delegate() const { return delegate_.lock(); }

    // The platform's class name of the request ("OSSystemExtensionActivationRequest", ...).
    std::string className() const;

    Request(RequestKind kind, std::string identifier, std::shared_ptr<rt::DispatchQueue> queue,
            std::weak_ptr<RequestDelegate> delegate)
        : kind_(kind),
          identifier_(std::move(identifier)),
          queue_(std::move(queue)),
          delegate_(std::move(delegate)) {}

  private:
    RequestKind kind_;
    std::string identifier_;
    std::shared_ptr<rt::DispatchQueue> queue_;
    std::weak_ptr<RequestDelegate> delegate_;
};

class WorkspaceObserver {
  public:
    virtual ~WorkspaceObserver() = default;
    virtual void willEnable(const ExtensionProperties& extension) = 0;
    virtual void willDisable(const ExtensionProperties& extension) = 0;
    virtual void willBecomeInactive(const ExtensionProperties& extension) = 0;
};

class ExtensionService {
  public:
    virtual ~ExtensionService() = default;
    // Hands the request over; its answers come later on its queue.
    virtual void submit(std::shared_ptr<Request> request) = 0;
    // Throws PlatformError when the workspace refuses the observer.
    virtual void addObserver(const std::shared_ptr<WorkspaceObserver>& observer) = 0;
    virtual void removeObserver(const std::shared_ptr<WorkspaceObserver>& observer) = 0;
};

}  // namespace platform::sysext
