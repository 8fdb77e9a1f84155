// CMSimpleQueue: a bounded first-in, first-out queue of sample buffers, in the manner of the platform's
// simple queue, through which a producer hands frames to a stream and a stream hands frames to a viewer.
// Threading: every member is thread-safe (one mutex); no callback runs under it.
// Lifetime: reference counted; buffers still queued are released with the queue.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/coremedia/SampleBuffer.h"

class CMSimpleQueue {
  public:
    explicit CMSimpleQueue(std::int32_t capacity) : capacity_(capacity) {}

    // The queue takes its own reference. kCMSimpleQueueError_QueueIsFull when full (nothing changes),
    // kCMSimpleQueueError_RequiredParameterMissing for a null buffer.
    OSStatus enqueue(CMSampleBufferRef buffer);
    // The oldest buffer, removed; null when empty.
    CMSampleBufferRef dequeue();
    // The oldest buffer, left in place; null when empty.
    CMSampleBufferRef head() const;
    std::int32_t count() const;
    std::int32_t capacity() const { return capacity_; }
    void reset();
    // Called with every buffer the queue took, after it took it, on the enqueuing thread and outside the
    // queue's lock (how a backend forwards what a host queued to a stream in another process).
    void setEnqueueObserver(std::function<void(const CMSampleBufferRef&)> observer);

  private:
    const std::int32_t capacity_;
    mutable std::mutex mutex_;
    std::deque<CMSampleBufferRef> buffers_;
    std::shared_ptr<const std::function<void(const CMSampleBufferRef&)>> observer_;
};
using CMSimpleQueueRef = std::shared_ptr<CMSimpleQueue>;

// A new empty queue; kCMSimpleQueueError_ParameterOutOfRange for a capacity below 1 or above 1024.
OSStatus CMSimpleQueueCreate(std::int32_t capacity, CMSimpleQueueRef* out);
