#include "Platform/cmio/HostFace.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "Platform/cmio/HostBackend.h"
#include "Platform/coremedia/CFObjects.h"

namespace {

std::mutex backendMutex;
std::shared_ptr<CMIOHostBackend>& installedBackend() {
    static std::shared_ptr<CMIOHostBackend> backend;
    return backend;
}

// One object reference of the right kind, handed to the caller; null for a value of another kind.
CFTypeRef makeObject(const platform::PlistValue& value) {
    if (const auto* text = value.asText()) return CFStringCreate(*text);
    if (const auto* real = value.asReal()) return CFNumberCreateDouble(*real);
    if (const auto* integer = value.asInteger()) return CFNumberCreateInteger(*integer);
    if (const auto* flag = value.asBool()) return CFNumberCreateInteger(*flag ? 1 : 0);
    return nullptr;
}

// The identifiers of a list value; false for a value that is not a list of identifiers.
bool identifiers(const platform::PlistValue& value, std::vector<CMIOObjectID>& ids) {
    const auto* array = value.asArray();
    if (!array) return false;
    ids.clear();
    ids.reserve(array->size());
    for (const auto& element : *array) {
        const auto* id = element.asInteger();
        if (!id || *id < 0 || *id > 0xFFFFFFFFLL) return false;
        ids.push_back(static_cast<CMIOObjectID>(*id));
    }
    return true;
}

}  // namespace

CMIOPropertyLayout CMIOPropertyLayoutOf(CMIOObjectPropertySelector selector) {
    if (selector == kCMIOObjectPropertyOwnedObjects || selector == kCMIODevicePropertyStreams)
        return CMIOPropertyLayout::objectIdentifiers;
    if (selector == kCMIOObjectPropertyName || selector == kCMIODevicePropertyDeviceUID)
        return CMIOPropertyLayout::text;
    return CMIOPropertyLayout::objectReference;
}

std::optional<std::uint32_t> CMIOPropertyDataSize(CMIOObjectPropertySelector selector,
                                                  const platform::PlistValue& value) {
    if (CMIOPropertyLayoutOf(selector) == CMIOPropertyLayout::objectIdentifiers) {
        std::vector<CMIOObjectID> ids;
        if (!identifiers(value, ids)) return std::nullopt;
        return static_cast<std::uint32_t>(ids.size() * sizeof(CMIOObjectID));
    }
    if (CMIOPropertyLayoutOf(selector) == CMIOPropertyLayout::text && !value.asText()) return std::nullopt;
    switch (value.kind()) {
        case platform::PlistValue::Kind::text:
        case platform::PlistValue::Kind::real:
        case platform::PlistValue::Kind::integer:
        case platform::PlistValue::Kind::boolean:
            return static_cast<std::uint32_t>(sizeof(CFTypeRef));
        default:
            return std::nullopt;
    }
}

std::shared_ptr<CMIOHostBackend> CMIOCurrentHostBackend() {
    std::lock_guard lock(backendMutex);
    return installedBackend();
}

std::shared_ptr<CMIOHostBackend> CMIOSetHostBackend(std::shared_ptr<CMIOHostBackend> backend) {
    std::lock_guard lock(backendMutex);
    std::swap(installedBackend(), backend);
    return backend;
}

bool CMIOObjectHasProperty(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address) {
    auto backend = CMIOCurrentHostBackend();
    return backend && address && backend->hasProperty(objectID, *address);
}

OSStatus CMIOObjectIsPropertySettable(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                      bool* isSettable) {
    auto backend = CMIOCurrentHostBackend();
    if (!backend) return kCMIOHardwareNotRunningError;
    if (!address || !isSettable) return kCMIOHardwareIllegalOperationError;
    bool settable = false;
    const OSStatus status = backend->isPropertySettable(objectID, *address, settable);
    if (status == kCMIOHardwareNoError) *isSettable = settable;
    return status;
}

OSStatus CMIOObjectGetPropertyDataSize(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                       std::uint32_t, const void*, std::uint32_t* dataSize) {
    auto backend = CMIOCurrentHostBackend();
    if (!backend) return kCMIOHardwareNotRunningError;
    if (!address || !dataSize) return kCMIOHardwareIllegalOperationError;
    std::uint32_t size = 0;
    const OSStatus status = backend->getPropertyDataSize(objectID, *address, size);
    if (status == kCMIOHardwareNoError) *dataSize = size;
    return status;
}

OSStatus CMIOObjectGetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                   std::uint32_t, const void*, std::uint32_t dataSize,
                                   std::uint32_t* dataUsed, void* data) {
    auto backend = CMIOCurrentHostBackend();
    if (!backend) return kCMIOHardwareNotRunningError;
    if (!address || !dataUsed || (!data && dataSize > 0)) return kCMIOHardwareIllegalOperationError;
    platform::PlistValue value;
    const OSStatus status = backend->getPropertyData(objectID, *address, value);
    if (status != kCMIOHardwareNoError) return status;
    // The selector decides the layout; a value of another kind is refused, never laid out as it comes.
    if (CMIOPropertyLayoutOf(address->mSelector) == CMIOPropertyLayout::objectIdentifiers) {
        std::vector<CMIOObjectID> ids;
        if (!identifiers(value, ids)) return kCMIOHardwareUnspecifiedError;
        const std::uint32_t fitting =
            std::min<std::uint32_t>(dataSize / sizeof(CMIOObjectID), static_cast<std::uint32_t>(ids.size()));
        if (fitting > 0) std::memcpy(data, ids.data(), fitting * sizeof(CMIOObjectID));
        *dataUsed = fitting * static_cast<std::uint32_t>(sizeof(CMIOObjectID));
        return kCMIOHardwareNoError;
    }
    if (dataSize < sizeof(CFTypeRef)) return kCMIOHardwareBadPropertySizeError;
    if (CMIOPropertyLayoutOf(address->mSelector) == CMIOPropertyLayout::text && !value.asText())
        return kCMIOHardwareUnspecifiedError;
    CFTypeRef object = makeObject(value);
    if (!object) return kCMIOHardwareUnspecifiedError;
    std::memcpy(data, &object, sizeof object);
    *dataUsed = sizeof object;
    return kCMIOHardwareNoError;
}

OSStatus CMIOObjectSetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                   std::uint32_t, const void*, std::uint32_t dataSize, const void* data) {
    auto backend = CMIOCurrentHostBackend();
    if (!backend) return kCMIOHardwareNotRunningError;
    if (!address || !data) return kCMIOHardwareIllegalOperationError;
    if (dataSize != sizeof(CFTypeRef)) return kCMIOHardwareBadPropertySizeError;
    CFTypeRef object = nullptr;
    std::memcpy(&object, data, sizeof object);
    platform::PlistValue value;
    if (auto text = CFCastToString(object)) {
        value = text->text();
    } else if (auto number = CFCastToNumber(object)) {
        value = number->isReal() ? platform::PlistValue(number->doubleValue())
                                 : platform::PlistValue(number->integerValue());
    } else {
        return kCMIOHardwareIllegalOperationError;
    }
    return backend->setPropertyData(objectID, *address, value);
}

OSStatus CMIOObjectAddPropertyListenerBlock(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                            rt::DispatchQueue* queue, CMIOObjectPropertyListenerBlock block) {
    auto backend = CMIOCurrentHostBackend();
    if (!backend) return kCMIOHardwareNotRunningError;
    if (!address || !block) return kCMIOHardwareIllegalOperationError;
    return backend->addPropertyListener(objectID, *address, queue, std::move(block));
}

OSStatus CMIOObjectRemovePropertyListenerBlock(CMIOObjectID objectID,
                                               const CMIOObjectPropertyAddress* address,
                                               rt::DispatchQueue* queue,
                                               const CMIOObjectPropertyListenerBlock& block) {
    auto backend = CMIOCurrentHostBackend();
    if (!backend) return kCMIOHardwareNotRunningError;
    if (!address || !block) return kCMIOHardwareIllegalOperationError;
    return backend->removePropertyListener(objectID, *address, queue, block);
}

OSStatus CMIOStreamCopyBufferQueue(CMIOStreamID streamID, CMIODeviceStreamQueueAlteredProc proc, void* refCon,
                                   CMSimpleQueueRef* queue) {
    auto backend = CMIOCurrentHostBackend();
    if (!backend) return kCMIOHardwareNotRunningError;
    if (!queue) return kCMIOHardwareIllegalOperationError;
    return backend->copyBufferQueue(streamID, proc, refCon, *queue);
}

OSStatus CMIODeviceStartStream(CMIODeviceID deviceID, CMIOStreamID streamID) {
    auto backend = CMIOCurrentHostBackend();
    return backend ? backend->startStream(deviceID, streamID) : kCMIOHardwareNotRunningError;
}

OSStatus CMIODeviceStopStream(CMIODeviceID deviceID, CMIOStreamID streamID) {
    auto backend = CMIOCurrentHostBackend();
    return backend ? backend->stopStream(deviceID, streamID) : kCMIOHardwareNotRunningError;
}
