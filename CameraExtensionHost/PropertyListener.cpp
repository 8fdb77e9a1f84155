#include "CameraExtensionHost/PropertyListener.h"

#include "CameraExtensionHost/CMIOObjectAccess.h"
#include "Platform/cmio/HostFace.h"
#include "Platform/runtime/Runtime.h"

namespace {
constexpr CMIOObjectPropertyAddress globalAddress(CMIOObjectPropertySelector selector) {
    return {selector, kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMain};
}
}  // namespace

PropertyListener::PropertyListener(CMIOObjectID objectID, CMIOObjectPropertySelector selector)
    : objectID_(objectID),
      selector_(selector),
      queue_("app.quolt.cameraExtension.propertyListener." + std::to_string(selector)) {}

std::shared_ptr<PropertyListener> PropertyListener::make(CMIOObjectID objectID,
                                                         CMIOObjectPropertySelector selector) {
    auto listener = std::shared_ptr<PropertyListener>(new PropertyListener(objectID, selector));
    std::weak_ptr<PropertyListener> weak = listener;
    listener->block_ = makeCMIOListenerBlock([weak](std::uint32_t, const CMIOObjectPropertyAddress*) {
        if (auto self = weak.lock()) {
            self->readStep(false, failedReadRetries);
            releaseOffQueue(std::move(self));
        }
    });
    const auto address = globalAddress(selector);
    listener->backend_ = CMIOCurrentHostBackend();
    const OSStatus status =
        CMIOObjectAddPropertyListenerBlock(objectID, &address, &listener->queue_, listener->block_);
    if (status != kCMIOHardwareNoError) {
        listener->block_ = nullptr;
        throw platform::PlatformError(std::string(errorDomain), 1,
                                      {{platform::kNSLocalizedDescriptionKey,
                                        "Error " + std::to_string(status) + " adding property listener for " +
                                            std::to_string(selector)}});
    }
    listener->queue_.sync([&] { listener->readStep(true, failedReadRetries); });
    return listener;
}

PropertyListener::~PropertyListener() {
    if (block_ && backend_) {
        backend_->removePropertyListener(objectID_, globalAddress(selector_), &queue_, block_);
    }
}

std::int64_t PropertyListener::successfulReadCount() const {
    auto& queue = const_cast<rt::DispatchQueue&>(queue_);
    if (queue.isCurrent()) return successfulReadCount_;
    return queue.syncResult([&] { return successfulReadCount_; });
}

void PropertyListener::readStep(bool initial, int retriesLeft) {
    if (initial && successfulReadCount_ > 0) return;  // a notification already brought a newer value
    auto text = CMIOObject::stringProperty(objectID_, selector_);
    if (!text) {
        if (retriesLeft <= 0) return;
        const auto remembered = successfulReadCount_;
        queue_.asyncAfter(failedReadRetryInterval,
                          [weak = weak_from_this(), remembered, initial, retriesLeft] {
                              auto self = weak.lock();
                              if (!self) return;
                              if (self->successfulReadCount_ == remembered)
                                  self->readStep(initial, retriesLeft - 1);
                              releaseOffQueue(std::move(self));
                          });
        return;
    }
    ++successfulReadCount_;
    reading_.send(Reading{std::move(*text), true, initial});
}

void PropertyListener::releaseOffQueue(std::shared_ptr<PropertyListener> self) {
    // The listener's destructor waits for its queue; it must not run on that queue.
    if (self.use_count() == 1) rt::Runtime::current().pool.post([self = std::move(self)] {});
}
