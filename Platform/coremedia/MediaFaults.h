// MediaFaults: lets a test make the next creations of media objects fail with a status of its choosing,
// as the platform's would when memory or the media server is short.
//   ScopedMediaFault fault(MediaOperation::pixelBufferCreate, kCVReturnAllocationFailed);
// Threading: any thread; a fault set by one thread applies to creations on every thread.
// Lifetime: a scoped fault is removed, used or not, when it goes out of scope.
#pragma once

#include "Platform/coremedia/MediaTypes.h"

enum class MediaOperation {
    pixelBufferCreate,
    formatDescriptionCreate,
    sampleBufferCreate,
    simpleQueueCreate
};

namespace MediaFaults {
// The next `count` creations of that kind fail with `status` (0 clears).
void failNext(MediaOperation operation, OSStatus status, int count = 1);
void clear(MediaOperation operation);
// The injected status for one creation, or 0; counts the creation against the fault.
OSStatus take(MediaOperation operation);
}  // namespace MediaFaults

class ScopedMediaFault {
  public:
    ScopedMediaFault(MediaOperation operation, OSStatus status, int count = 1) : operation_(operation) {
        MediaFaults::failNext(operation, status, count);
    }
    ~ScopedMediaFault() { MediaFaults::clear(operation_); }
    ScopedMediaFault(const ScopedMediaFault&) = delete;
    ScopedMediaFault& operator=(const ScopedMediaFault&) = delete;

  private:
    MediaOperation operation_;
};
