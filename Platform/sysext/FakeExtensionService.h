// FakeExtensionService: an in-process system-extension service for tests, answering exactly as the test
// scripts it. Submitted requests wait in order until the test answers them (any answer, any number of
// times, in any order, also after the asker is gone); properties requests may instead be answered at once
// from `installed`. Every answer runs on the request's queue, like the platform's. Workspace notices go
// to every observer still alive, at once on the calling thread.
// The static answers post to the request's queue; the simulated service answers through them too.
// Threading: any thread; answers are posted, never run inline (except workspace notices).
// Lifetime: keeps submitted requests (and so nothing of their delegates) until taken.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "Platform/sysext/SystemExtensions.h"
#include "Platform/sysext/WorkspaceObservers.h"

namespace platform::sysext {

class FakeExtensionService : public ExtensionService {
  public:
    void submit(std::shared_ptr<Request> request) override;
    void addObserver(const std::shared_ptr<WorkspaceObserver>& observer) override;
    void removeObserver(const std::shared_ptr<WorkspaceObserver>& observer) override;

    // Answers properties requests at once with the installed copies when set.
    void answerPropertiesWith(std::optional<std::vector<ExtensionProperties>> installed);
    // The workspace refuses observers with this error while set.
    void refuseObserversWith(std::optional<PlatformError> error);

    // Requests submitted and not yet taken, oldest first.
    std::size_t pendingCount() const;
    // Takes the oldest pending request; throws std::logic_error when none is.
    std::shared_ptr<Request> take();
    std::vector<std::shared_ptr<Request>> submitted() const;
    std::size_t observerCount() const;

    static void needsUserApproval(const std::shared_ptr<Request>& request);
    static void finish(const std::shared_ptr<Request>& request, RequestResult result);
    static void fail(const std::shared_ptr<Request>& request, PlatformError error);
    static void foundProperties(const std::shared_ptr<Request>& request,
                                std::vector<ExtensionProperties> properties);
    // Asks the delegate whether to replace `existing` by `replacement`; `answer` gets the action (on the
    // request's queue), or nothing when the delegate is gone.
    static void askReplacement(const std::shared_ptr<Request>& request, ExtensionProperties existing,
                               ExtensionProperties replacement,
                               std::function<void(std::optional<ReplacementAction>)> answer);

    void notifyWillEnable(const ExtensionProperties& extension);
    void notifyWillDisable(const ExtensionProperties& extension);
    void notifyWillBecomeInactive(const ExtensionProperties& extension);

  private:
    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<Request>> pending_;
    std::vector<std::shared_ptr<Request>> submitted_;
    WorkspaceObservers observers_;
    std::optional<std::vector<ExtensionProperties>> installed_;
    std::optional<PlatformError> refusal_;
};

}  // namespace platform::sysext
