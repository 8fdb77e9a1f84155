#include "Platform/coremedia/SimpleQueue.h"

#include "Platform/coremedia/MediaFaults.h"

OSStatus CMSimpleQueue::enqueue(CMSampleBufferRef buffer) {
    if (!buffer) return kCMSimpleQueueError_RequiredParameterMissing;
    std::shared_ptr<const std::function<void(const CMSampleBufferRef&)>> observer;
    {
        std::lock_guard lock(mutex_);
        if (static_cast<std::int32_t>(buffers_.size()) >= capacity_) return kCMSimpleQueueError_QueueIsFull;
        buffers_.push_back(buffer);
        observer = observer_;
    }
    if (observer) (*observer)(buffer);
    return 0;
}

void CMSimpleQueue::setEnqueueObserver(std::function<void(const CMSampleBufferRef&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ =
        observer ? std::make_shared<const std::function<void(const CMSampleBufferRef&)>>(std::move(observer))
                 : nullptr;
}

CMSampleBufferRef CMSimpleQueue::dequeue() {
    std::lock_guard lock(mutex_);
    if (buffers_.empty()) return nullptr;
    auto buffer = std::move(buffers_.front());
    buffers_.pop_front();
    return buffer;
}

CMSampleBufferRef CMSimpleQueue::head() const {
    std::lock_guard lock(mutex_);
    return buffers_.empty() ? nullptr : buffers_.front();
}

std::int32_t CMSimpleQueue::count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(buffers_.size());
}

void CMSimpleQueue::reset() {
    std::deque<CMSampleBufferRef> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(buffers_);
}

OSStatus CMSimpleQueueCreate(std::int32_t capacity, CMSimpleQueueRef* out) {
    if (!out) return kCMSimpleQueueError_RequiredParameterMissing;
    if (capacity < 1 || capacity > 1024) return kCMSimpleQueueError_ParameterOutOfRange;
    if (const OSStatus injected = MediaFaults::take(MediaOperation::simpleQueueCreate)) return injected;
    *out = std::make_shared<CMSimpleQueue>(capacity);
    return 0;
}
