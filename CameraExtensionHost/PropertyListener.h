// PropertyListener: keeps the latest text value of one property of one camera object and publishes each
// new value. It reads once when made and again on every change notification, on its own serial queue
// ("app.quolt.cameraExtension.propertyListener." + the selector in decimal); a read that yields no text is
// retried up to failedReadRetries times, failedReadRetryInterval apart on the runtime's clock, and a
// success in between ends the retries. A failed read never publishes.
// Threading: reads, retries and publications run on the listener's queue only; `reading` may be observed
// from any thread. Construction blocks its caller until the first read is done (never call it on the
// listener's queue).
// Lifetime: shared. Destruction removes the object-model registration (no call of the block is queued
// afterwards) and drops queued reads and due retries with the queue. The last reference must not drop on
// the listener's own queue; jobs that find themselves holding it hand it to the runtime's pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/cmio/HostBackend.h"
#include "Platform/foundation/publisher/CurrentValueSubject.h"
#include "Platform/runtime/DispatchQueue.h"

class PropertyListener : public std::enable_shared_from_this<PropertyListener> {
  public:
    struct Reading {
        std::string value;
        bool isValid = false;   // read from the property
        bool isInitial = true;  // from the read made at construction
        bool operator==(const Reading&) const = default;
    };

    static constexpr int failedReadRetries = 3;
    static constexpr std::chrono::milliseconds failedReadRetryInterval{50};
    static constexpr std::string_view errorDomain = "app.quolt.cameraExtension.propertyListener";

    // Registers for changes and reads once. Throws platform::PlatformError (errorDomain, code 1) when the
    // registration is refused, for example for an object that does not exist.
    static std::shared_ptr<PropertyListener> make(CMIOObjectID objectID, CMIOObjectPropertySelector selector);
    ~PropertyListener();
    PropertyListener(const PropertyListener&) = delete;
    PropertyListener& operator=(const PropertyListener&) = delete;

    CMIOObjectID objectID() const { return objectID_; }
    CMIOObjectPropertySelector selector() const { return selector_; }
    // Every assignment is delivered, also when equal to the previous one; a new subscriber first receives
    // the current value. Starts as (empty, not valid, initial).
    platform::CurrentValueSubject<Reading>& reading() { return reading_; }
    rt::DispatchQueue& listenerQueue() { return queue_; }
    std::int64_t successfulReadCount() const;

    bool operator==(const PropertyListener& other) const {
        return objectID_ == other.objectID_ && selector_ == other.selector_;
    }

  private:
    PropertyListener(CMIOObjectID objectID, CMIOObjectPropertySelector selector);
    void readStep(bool initial, int retriesLeft);
    static void releaseOffQueue(std::shared_ptr<PropertyListener> self);

    const CMIOObjectID objectID_;
    const CMIOObjectPropertySelector selector_;
    platform::CurrentValueSubject<Reading> reading_{Reading{}};
    std::int64_t successfulReadCount_ = 0;  // on the queue only
    rt::DispatchQueue queue_;
    std::shared_ptr<CMIOHostBackend> backend_;  // where the registration lives
    CMIOObjectPropertyListenerBlock block_;
};
