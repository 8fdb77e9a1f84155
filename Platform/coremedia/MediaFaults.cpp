#include "Platform/coremedia/MediaFaults.h"

#include <array>
#include <mutex>

namespace {
struct Fault {
    OSStatus status = 0;
    int remaining = 0;
};
std::mutex faultsMutex;
std::array<Fault, 4> faults;
Fault& slot(MediaOperation operation) {
    return faults[static_cast<std::size_t>(operation)];
}
}  // namespace

namespace MediaFaults {

void failNext(MediaOperation operation, OSStatus status, int count) {
    std::lock_guard lock(faultsMutex);
    slot(operation) = Fault{status, status == 0 ? 0 : count};
}

void clear(MediaOperation operation) {
    std::lock_guard lock(faultsMutex);
    slot(operation) = Fault{};
}

OSStatus take(MediaOperation operation) {
    std::lock_guard lock(faultsMutex);
    Fault& fault = slot(operation);
    if (fault.remaining <= 0) return 0;
    --fault.remaining;
    return fault.status;
}

}  // namespace MediaFaults
