#include "Platform/cmio/inprocess/FaultInjectingBackend.h"

void FaultInjectingBackend::failNext(CMIOHostCall call, CMIOObjectPropertySelector selector, OSStatus status,
                                     int count) {
    std::lock_guard lock(mutex_);
    faults_[{call, selector}] = Fault{status, count};
}

void FaultInjectingBackend::reportDataSize(CMIOObjectPropertySelector selector, std::uint32_t size) {
    std::lock_guard lock(mutex_);
    sizes_[selector] = size;
}

void FaultInjectingBackend::reportSettable(CMIOObjectPropertySelector selector, bool settable) {
    std::lock_guard lock(mutex_);
    settable_[selector] = settable;
}

void FaultInjectingBackend::clear() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    sizes_.clear();
    settable_.clear();
}

int FaultInjectingBackend::callCount(CMIOHostCall call, CMIOObjectPropertySelector selector) const {
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [key, count] : counts_) {
        if (key.first == call && (selector == 0 || key.second == selector)) total += count;
    }
    return total;
}

std::optional<OSStatus> FaultInjectingBackend::enter(CMIOHostCall call, CMIOObjectPropertySelector selector) {
    std::lock_guard lock(mutex_);
    ++counts_[{call, selector}];
    for (auto key : {std::pair{call, selector}, std::pair{call, CMIOObjectPropertySelector{0}}}) {
        auto found = faults_.find(key);
        if (found != faults_.end() && found->second.remaining > 0) {
            --found->second.remaining;
            return found->second.status;
        }
    }
    return std::nullopt;
}

bool FaultInjectingBackend::hasProperty(CMIOObjectID object, const CMIOObjectPropertyAddress& address) {
    if (enter(CMIOHostCall::hasProperty, address.mSelector)) return false;
    return inner_->hasProperty(object, address);
}

OSStatus FaultInjectingBackend::isPropertySettable(CMIOObjectID object,
                                                   const CMIOObjectPropertyAddress& address, bool& settable) {
    if (auto status = enter(CMIOHostCall::isPropertySettable, address.mSelector)) return *status;
    const OSStatus status = inner_->isPropertySettable(object, address, settable);
    std::lock_guard lock(mutex_);
    if (auto found = settable_.find(address.mSelector); found != settable_.end() && status == 0)
        settable = found->second;
    return status;
}

OSStatus FaultInjectingBackend::getPropertyDataSize(CMIOObjectID object,
                                                    const CMIOObjectPropertyAddress& address,
                                                    std::uint32_t& size) {
    if (auto status = enter(CMIOHostCall::getPropertyDataSize, address.mSelector)) return *status;
    const OSStatus status = inner_->getPropertyDataSize(object, address, size);
    std::lock_guard lock(mutex_);
    if (auto found = sizes_.find(address.mSelector); found != sizes_.end() && status == 0)
        size = found->second;
    return status;
}

OSStatus FaultInjectingBackend::getPropertyData(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                                platform::PlistValue& value) {
    if (auto status = enter(CMIOHostCall::getPropertyData, address.mSelector)) return *status;
    return inner_->getPropertyData(object, address, value);
}

OSStatus FaultInjectingBackend::setPropertyData(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                                const platform::PlistValue& value) {
    if (auto status = enter(CMIOHostCall::setPropertyData, address.mSelector)) return *status;
    return inner_->setPropertyData(object, address, value);
}

OSStatus FaultInjectingBackend::addPropertyListener(CMIOObjectID object,
                                                    const CMIOObjectPropertyAddress& address,
                                                    rt::Executor* queue,
                                                    CMIOObjectPropertyListenerBlock block) {
    if (auto status = enter(CMIOHostCall::addPropertyListener, address.mSelector)) return *status;
    return inner_->addPropertyListener(object, address, queue, std::move(block));
}

OSStatus FaultInjectingBackend::removePropertyListener(CMIOObjectID object,
                                                       const CMIOObjectPropertyAddress& address,
                                                       rt::Executor* queue,
                                                       const CMIOObjectPropertyListenerBlock& block) {
    return inner_->removePropertyListener(object, address, queue, block);
}

OSStatus FaultInjectingBackend::copyBufferQueue(CMIOStreamID stream, CMIODeviceStreamQueueAlteredProc proc,
                                                void* refCon, CMSimpleQueueRef& queue) {
    if (auto status = enter(CMIOHostCall::copyBufferQueue, 0)) return *status;
    return inner_->copyBufferQueue(stream, proc, refCon, queue);
}

OSStatus FaultInjectingBackend::startStream(CMIODeviceID device, CMIOStreamID stream) {
    if (auto status = enter(CMIOHostCall::startStream, 0)) return *status;
    return inner_->startStream(device, stream);
}

OSStatus FaultInjectingBackend::stopStream(CMIODeviceID device, CMIOStreamID stream) {
    if (auto status = enter(CMIOHostCall::stopStream, 0)) return *status;
    return inner_->stopStream(device, stream);
}
