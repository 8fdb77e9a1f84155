#include "Platform/coremedia/CFObjects.h"

namespace {
std::atomic<std::int64_t> liveObjects{0};
}

CFObject::CFObject() {
    liveObjects.fetch_add(1, std::memory_order_relaxed);
}
CFObject::~CFObject() {
    liveObjects.fetch_sub(1, std::memory_order_relaxed);
}

CFTypeRef CFRetain(CFTypeRef object) {
    if (object) object->references_.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void CFRelease(CFTypeRef object) {
    if (object && object->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

CFStringRef CFStringCreate(std::string_view text) {
    return new CFStringObject(std::string(text));
}
CFNumberRef CFNumberCreateDouble(double value) {
    return new CFNumberObject(value);
}
CFNumberRef CFNumberCreateInteger(std::int64_t value) {
    return new CFNumberObject(value);
}

CFStringRef CFCastToString(CFTypeRef object) {
    return dynamic_cast<CFStringRef>(object);
}
CFNumberRef CFCastToNumber(CFTypeRef object) {
    return dynamic_cast<CFNumberRef>(object);
}

std::int64_t CFLiveObjectCount() {
    return liveObjects.load(std::memory_order_relaxed);
}
