// FaultInjectingBackend: a host backend in front of another that lets a test make chosen calls fail, hide
// a property, report another data size or settability, and count the calls that reached it, so the host
// library's handling of platform failures is tested against a real object model.
//   auto faults = std::make_shared<FaultInjectingBackend>(system->connectHost(501));
//   faults->failNext(CMIOHostCall::getPropertyData, fourCC("scpi"), kCMIOHardwareUnspecifiedError, 2);
// A selector of 0 matches every selector. Calls without an address (copy, start, stop) match selector 0.
// Threading: every member is thread-safe.
// Lifetime: holds the inner backend for its own lifetime.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/cmio/HostBackend.h"

enum class CMIOHostCall {
    hasProperty,
    isPropertySettable,
    getPropertyDataSize,
    getPropertyData,
    setPropertyData,
    addPropertyListener,
    copyBufferQueue,
    startStream,
    stopStream,
};

class FaultInjectingBackend final : public CMIOHostBackend {
  public:
    explicit FaultInjectingBackend(std::shared_ptr<CMIOHostBackend> inner) : inner_(std::move(inner)) {}

    // The next `count` matching calls return `status` without reaching the inner backend (for
    // hasProperty: answer false).
    void failNext(CMIOHostCall call, CMIOObjectPropertySelector selector, OSStatus status, int count = 1);
    // Until cleared: the data size reported for the selector, and its settability.
    void reportDataSize(CMIOObjectPropertySelector selector, std::uint32_t size);
    void reportSettable(CMIOObjectPropertySelector selector, bool settable);
    void clear();
    // Calls made (failed ones included) for the selector (0: every selector).
    int callCount(CMIOHostCall call, CMIOObjectPropertySelector selector = 0) const;

    bool hasProperty(CMIOObjectID object, const CMIOObjectPropertyAddress& address) override;
    OSStatus isPropertySettable(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                bool& settable) override;
    OSStatus getPropertyDataSize(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                 std::uint32_t& size) override;
    OSStatus getPropertyData(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                             platform::PlistValue& value) override;
    OSStatus setPropertyData(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                             const platform::PlistValue& value) override;
    OSStatus addPropertyListener(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                 rt::Executor* queue, CMIOObjectPropertyListenerBlock block) override;
    OSStatus removePropertyListener(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                    rt::Executor* queue,
                                    const CMIOObjectPropertyListenerBlock& block) override;
    OSStatus copyBufferQueue(CMIOStreamID stream, CMIODeviceStreamQueueAlteredProc proc, void* refCon,
                             CMSimpleQueueRef& queue) override;
    OSStatus startStream(CMIODeviceID device, CMIOStreamID stream) override;
    OSStatus stopStream(CMIODeviceID device, CMIOStreamID stream) override;

  private:
    struct Fault {
        OSStatus status = 0;
        int remaining = 0;
    };
    // Counts the call and returns the injected status, if any.
    std::optional<OSStatus> enter(CMIOHostCall call, CMIOObjectPropertySelector selector);

    const std::shared_ptr<CMIOHostBackend> inner_;
    mutable std::mutex mutex_;
    std::map<std::pair<CMIOHostCall, CMIOObjectPropertySelector>, Fault> faults_;
    std::map<std::pair<CMIOHostCall, CMIOObjectPropertySelector>, int> counts_;
    std::map<CMIOObjectPropertySelector, std::uint32_t> sizes_;
    std::map<CMIOObjectPropertySelector, bool> settable_;
};
