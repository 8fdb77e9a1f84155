// SystemExtensionRequestManager::SystemDelegate: the manager's face towards the system-extension service:
// the delegate of its requests and the observer of the service's workspace. It hands every answer to the
// manager as a job of its own on the manager's executor, and drops answers once the manager is gone; it
// always answers "replace" when the service asks about replacing an installed copy.
// Threading: request answers arrive on queue() ("app.quolt.voveve.SystemExtensionRequestDelegate");
// workspace notices on any thread.
// Lifetime: owned by the manager; holds the manager weakly. Requests share its queue.
#pragma once

#include "CameraExtensionHost/SystemExtension/SystemExtensionRequestManager.h"
#include "Platform/runtime/DispatchQueue.h"

class SystemExtensionRequestManager::SystemDelegate : public sysext::RequestDelegate,
                                                      public sysext::WorkspaceObserver {
  public:
    SystemDelegate(std::weak_ptr<SystemExtensionRequestManager> manager,
                   std::string systemExtensionIdentifier);

    const std::shared_ptr<rt::DispatchQueue>& queue() const { return queue_; }

    sysext::ReplacementAction actionForReplacingExtension(
        const std::shared_ptr<sysext::Request>& request, const sysext::ExtensionProperties& existing,
        const sysext::ExtensionProperties& replacement) override;
    void requestNeedsUserApproval(const std::shared_ptr<sysext::Request>& request) override;
    void requestDidFinish(const std::shared_ptr<sysext::Request>& request,
                          sysext::RequestResult result) override;
    void requestDidFail(const std::shared_ptr<sysext::Request>& request,
                        const platform::PlatformError& error) override;
    void requestFoundProperties(const std::shared_ptr<sysext::Request>& request,
                                const std::vector<sysext::ExtensionProperties>& properties) override;

    void willEnable(const sysext::ExtensionProperties& extension) override;
    void willDisable(const sysext::ExtensionProperties& extension) override;
    void willBecomeInactive(const sysext::ExtensionProperties& extension) override;

  private:
    // Posts `job(manager)` to the manager's executor when the manager still exists.
    template <typename Job>
    void handOver(Job job);

    std::weak_ptr<SystemExtensionRequestManager> manager_;
    const std::string systemExtensionIdentifier_;
    std::shared_ptr<rt::DispatchQueue> queue_;
};
