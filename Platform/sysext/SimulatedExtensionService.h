// SimulatedExtensionService: the system-extension service of the simulated system, over ExtensionStore,
// so that a person (with the `sysextctl` tool) and every process of the user see and change the same
// state. Activation installs the copy the application carries (`carried`) and leaves it awaiting the
// user's approval, or replaces an enabled copy at once (after asking the request's delegate); the
// activation completes when the copy becomes enabled, in whatever process that happens; when the user
// disables or removes the copy instead, the activations that waited for it fail (kRequestCanceled) and a
// later approval completes none of them. Every change of the store is one locked update. Deactivation
// marks the installed copy uninstalling. Changes of the store, from any process, are watched with
// inotify and reach workspace observers as will-enable, will-disable and will-become-inactive notices.
// Threading: any thread; answers arrive on the requests' queues, workspace notices on the watcher thread.
// Lifetime: the watcher thread runs from construction to destruction; activations still waiting for
// approval are dropped with the service.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/sysext/ExtensionStore.h"
#include "Platform/sysext/WorkspaceObservers.h"

namespace platform::sysext {

class SimulatedExtensionService : public ExtensionService {
  public:
    using CarriedCopy = std::function<std::optional<ExtensionProperties>(const std::string& identifier)>;

    SimulatedExtensionService(ExtensionStore store, CarriedCopy carried);
    ~SimulatedExtensionService() override;

    void submit(std::shared_ptr<Request> request) override;
    void addObserver(const std::shared_ptr<WorkspaceObserver>& observer) override;
    void removeObserver(const std::shared_ptr<WorkspaceObserver>& observer) override;

  private:
    void activate(const std::shared_ptr<Request>& request);
    void watch();
    void storeChanged();

    ExtensionStore store_;
    CarriedCopy carried_;
    std::mutex mutex_;
    WorkspaceObservers observers_;
    std::map<std::string, std::vector<std::shared_ptr<Request>>> awaitingApproval_;
    std::map<std::string, ExtensionProperties> lastSeen_;
    int inotify_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread watcher_;
};

}  // namespace platform::sysext
