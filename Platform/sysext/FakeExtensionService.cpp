#include "Platform/sysext/FakeExtensionService.h"

#include <algorithm>
#include <stdexcept>

namespace platform::sysext {
namespace {

// Runs `call` with the request's delegate on the request's queue, when the delegate still exists there.
template <typename Call>
void deliver(const std::shared_ptr<Request>& request, Call call) {
    request->queue().async([request, call = std::move(call)]() mutable {
        if (auto delegate = request->delegate()) call(*delegate);
    });
}

}  // namespace

void FakeExtensionService::submit(std::shared_ptr<Request> request) {
    std::optional<std::vector<ExtensionProperties>> installed;
    {
        std::lock_guard lock(mutex_);
        submitted_.push_back(request);
        if (request->kind() == RequestKind::properties && installed_) {
            installed = installed_;
        } else {
            pending_.push_back(request);
        }
    }
    if (installed) foundProperties(request, std::move(*installed));
}

void FakeExtensionService::addObserver(const std::shared_ptr<WorkspaceObserver>& observer) {
    {
        std::lock_guard lock(mutex_);
        if (refusal_) throw *refusal_;
    }
    observers_.add(observer);
}

void FakeExtensionService::removeObserver(const std::shared_ptr<WorkspaceObserver>& observer) {
    observers_.remove(observer);
}

void FakeExtensionService::answerPropertiesWith(std::optional<std::vector<ExtensionProperties>> installed) {
    std::lock_guard lock(mutex_);
    installed_ = std::move(installed);
}

void FakeExtensionService::refuseObserversWith(std::optional<PlatformError> error) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(error);
}

std::size_t FakeExtensionService::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::shared_ptr<Request> FakeExtensionService::take() {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) throw std::logic_error("FakeExtensionService: no pending request");
    auto request = pending_.front();
    pending_.pop_front();
    return request;
}

std::vector<std::shared_ptr<Request>> FakeExtensionService::submitted() const {
    std::lock_guard lock(mutex_);
    return submitted_;
}

std::size_t FakeExtensionService::observerCount() const {
    return observers_.live().size();
}

void FakeExtensionService::needsUserApproval(const std::shared_ptr<Request>& request) {
    deliver(request, [request](RequestDelegate& delegate) { delegate.requestNeedsUserApproval(request); });
}

void FakeExtensionService::finish(const std::shared_ptr<Request>& request, RequestResult result) {
    deliver(request,
            [request, result](RequestDelegate& delegate) { delegate.requestDidFinish(request, result); });
}

void FakeExtensionService::fail(const std::shared_ptr<Request>& request, PlatformError error) {
    deliver(request,
            [request, error](RequestDelegate& delegate) { delegate.requestDidFail(request, error); });
}

void FakeExtensionService::foundProperties(const std::shared_ptr<Request>& request,
                                           std::vector<ExtensionProperties> properties) {
    deliver(request, [request, properties](RequestDelegate& delegate) {
        delegate.requestFoundProperties(request, properties);
    });
}

void FakeExtensionService::askReplacement(const std::shared_ptr<Request>& request,
                                          ExtensionProperties existing, ExtensionProperties replacement,
                                          std::function<void(std::optional<ReplacementAction>)> answer) {
    request->queue().async([request, existing, replacement, answer] {
        auto delegate = request->delegate();
        answer(delegate ? std::optional(delegate->actionForReplacingExtension(request, existing, replacement))
                        : std::nullopt);
    });
}

void FakeExtensionService::notifyWillEnable(const ExtensionProperties& extension) {
    for (const auto& observer : observers_.live()) observer->willEnable(extension);
}

void FakeExtensionService::notifyWillDisable(const ExtensionProperties& extension) {
    for (const auto& observer : observers_.live()) observer->willDisable(extension);
}

void FakeExtensionService::notifyWillBecomeInactive(const ExtensionProperties& extension) {
    for (const auto& observer : observers_.live()) observer->willBecomeInactive(extension);
}

}  // namespace platform::sysext
