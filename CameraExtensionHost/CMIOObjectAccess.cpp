/*
 * Reads a property by asking whether the object has it, then for its size, then for its data.
 * propertyData does this for the other reads: objectIDs cuts the bytes into identifiers, while
 * stringProperty and numberProperty take an object reference out of them through
 * withObjectProperty. Device and stream lookup list identifiers and compare a text property of
 * each. Writes share setObjectProperty and return its status, whereas a failed read just comes
 * back absent, so a caller cannot tell a missing property from a failed one.
 */
#include "CameraExtensionHost/CMIOObjectAccess.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "CameraExtensionCommon/Property.h"
#include "Platform/cmio/HostFace.h"
#include "Platform/coremedia/CFObjects.h"
#include "Platform/runtime/Sleep.h"

using CameraExtensionCommon::Property;

namespace {

constexpr CMIOObjectPropertyAddress globalAddress(CMIOObjectPropertySelector selector) {
    return {selector, kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMain};
}

// Writing a value: the steps shared by numbers and texts; `object` is the caller's reference.
OSStatus setObjectProperty(CMIOObjectID object, CFTypeRef value, CMIOObjectPropertySelector selector) {
    const auto address = globalAddress(selector);
    // The checks run from general to specific, so a missing property is reported as unknown and
    // not as unsettable.
    if (!CMIOObjectHasProperty(object, &address)) return kCMIOHardwareUnknownPropertyError;
    bool settable = false;
    if (const OSStatus status = CMIOObjectIsPropertySettable(object, &address, &settable)) return status;
    if (!settable) return kCMIOHardwareUnsupportedOperationError;
    std::uint32_t size = 0;
    if (const OSStatus status = CMIOObjectGetPropertyDataSize(object, &address, 0, nullptr, &size))
        return status;
    // The property's data is the reference itself, not the object's contents, hence the address of
    // the local that holds it.
    return CMIOObjectSetPropertyData(object, &address, 0, nullptr, size, &value);
}

// A decimal 32-bit signed integer: an optional sign, digits only, no overflow.
std::optional<std::int32_t> parseProcessIdentifier(std::string_view piece) {
    std::string_view digits = piece;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // Ten digits are enough for a 32-bit value and keep the sum below 10^10, so the 64-bit total
    // cannot overflow. Leading zeros count too: eleven digits are refused even if the value is
    // small.
    if (digits.empty() || digits.size() > 10) return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // Negated before the range check, so "-2147483648" is accepted while "2147483648" is not.
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

}  // namespace

namespace CMIOObject {

std::optional<std::vector<std::uint8_t>> propertyData(CMIOObjectID object,
                                                      CMIOObjectPropertySelector selector) {
    const auto address = globalAddress(selector);
    // A missing property is an ordinary answer and prints nothing, unlike the two failures below.
    if (!CMIOObjectHasProperty(object, &address)) return std::nullopt;
    std::uint32_t size = 0;
    if (const OSStatus status = CMIOObjectGetPropertyDataSize(object, &address, 0, nullptr, &size)) {
        std::printf("CMIOObjectID error reading property data size: %d\n", status);
        // Flushed at once, because standard output may be buffered when it is not a terminal and
        // the line would show up late.
        std::fflush(stdout);
        return std::nullopt;
    }
    std::vector<std::uint8_t> data(size, 0);
    std::uint32_t used = 0;
    if (const OSStatus status =
            CMIOObjectGetPropertyData(object, &address, 0, nullptr, size, &used, data.data())) {
        std::printf("CMIOObjectID error reading property data: %d\n", status);
        std::fflush(stdout);
        return std::nullopt;
    }
    return data;
}

std::optional<std::vector<CMIOObjectID>> objectIDs(CMIOObjectID object, CMIOObjectPropertySelector selector) {
    const auto data = propertyData(object, selector);
    // No bytes count as absent, the same as a failed read.
    if (!data || data->empty()) return std::nullopt;
    // Whole identifiers only: 10 bytes give 2, and 1 to 3 bytes give a present but empty list,
    // which callers must expect.
    std::vector<CMIOObjectID> ids(data->size() / sizeof(CMIOObjectID));
    if (!ids.empty()) std::memcpy(ids.data(), data->data(), ids.size() * sizeof(CMIOObjectID));
    return ids;
}

namespace {

// The object reference in the first machine word of the property's data, handed to `use` and released
// after it (the read handed us this reference). Absent when the read fails or gives no reference.
template <typename Use>
auto withObjectProperty(CMIOObjectID object, CMIOObjectPropertySelector selector, Use use)
    -> decltype(use(CFTypeRef{})) {
    const auto data = propertyData(object, selector);
    if (!data || data->size() < sizeof(CFTypeRef)) return std::nullopt;
    CFTypeRef reference = nullptr;
    std::memcpy(&reference, data->data(), sizeof reference);
    if (!reference) return std::nullopt;
    // The result must own what it keeps, since the reference is released before it is returned;
    // stringProperty therefore hands back a std::string.
    auto result = use(reference);
    CFRelease(reference);
    return result;
}

}  // namespace

std::optional<std::string> stringProperty(CMIOObjectID object, CMIOObjectPropertySelector selector) {
    return withObjectProperty(object, selector, [](CFTypeRef reference) -> std::optional<std::string> {
        if (auto string = CFCastToString(reference)) return string->text();
        return std::nullopt;
    });
}

std::optional<double> numberProperty(CMIOObjectID object, CMIOObjectPropertySelector selector) {
    return withObjectProperty(object, selector, [](CFTypeRef reference) -> std::optional<double> {
        if (auto number = CFCastToNumber(reference)) return number->doubleValue();
        return std::nullopt;
    });
}

OSStatus setNumberProperty(CMIOObjectID object, double value, CMIOObjectPropertySelector selector) {
    CFTypeRef number = CFNumberCreateDouble(value);
    const OSStatus status = setObjectProperty(object, number, selector);
    // The reference made above is ours, so it is released whether or not the write succeeded.
    CFRelease(number);
    return status;
}

OSStatus setStringProperty(CMIOObjectID object, std::string_view value, CMIOObjectPropertySelector selector) {
    CFTypeRef text = CFStringCreate(value);
    const OSStatus status = setObjectProperty(object, text, selector);
    CFRelease(text);
    return status;
}

std::set<std::int32_t> streamingClientPIDs(CMIOObjectID stream) {
    const auto text = stringProperty(stream, Property::streamingClients.selectorName());
    if (!text) return {};
    const auto pids = parseStreamingClients(*text);
    // The set sorts the identifiers, so the text order kept by parseStreamingClients is lost here.
    return {pids.begin(), pids.end()};
}

}  // namespace CMIOObject

std::vector<std::int32_t> parseStreamingClients(std::string_view text) {
    std::vector<std::int32_t> pids;
    // Runs once more than there are separators, so the last piece is handled too. "12,7,12,-3,x"
    // gives 12 and 7; an empty text or a trailing "," only yields an empty piece, which is
    // skipped.
    while (true) {
        const auto end = text.find(Property::streamingClientsSeparator);
        const auto piece = text.substr(0, end);
        const auto pid = parseProcessIdentifier(piece);
        if (pid && *pid > 0 && std::find(pids.begin(), pids.end(), *pid) == pids.end()) pids.push_back(*pid);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + Property::streamingClientsSeparator.size());
    }
    return pids;
}

namespace CMIODevice {

std::optional<CMIODeviceID> deviceID(const platform::UUID& uuid) {
    const auto devices = CMIOObject::objectIDs(kCMIOObjectSystemObject, kCMIOObjectPropertyOwnedObjects);
    if (!devices || devices->empty()) return std::nullopt;
    const std::string wanted = uuid.uuidString();
    for (const auto device : *devices) {
        // An unreadable identifier is an empty optional, which never equals a string, so such a
        // device is passed over and the search goes on.
        if (CMIOObject::stringProperty(device, kCMIODevicePropertyDeviceUID) == wanted) return device;
    }
    return std::nullopt;
}

std::optional<CMIOStreamID> streamID(CMIODeviceID device, std::string_view name) {
    const auto streams =
        CMIOObject::objectIDs(device, kCMIODevicePropertyStreams).value_or(std::vector<CMIOObjectID>{});
    for (const auto stream : streams) {
        if (CMIOObject::stringProperty(stream, kCMIOObjectPropertyName) == name) return stream;
    }
    return std::nullopt;
}

rt::Task<CMIODeviceID> retrieveDeviceID(platform::UUID uuid, std::int64_t attempts, rt::Duration interval) {
    // With 3 attempts the lookups come at 0, 1 and 2 intervals and the error after the third wait.
    // With zero or fewer attempts it throws without looking at all.
    for (std::int64_t made = 0; made < attempts;) {
        if (auto device = deviceID(uuid)) co_return *device;
        co_await rt::sleepFor(interval);
        ++made;
    }
    throw DeviceIDRetrievalError(DeviceIDRetrievalErrorCase::deviceIDUnavailableAfterMultipleAttempts);
}

}  // namespace CMIODevice

namespace Constants {

platform::Url systemPreferencesApprovalURL(int systemMajorVersion) {
    const char* link =
        systemMajorVersion >= 15
            ? "x-apple.systempreferences:com.apple.LoginItems-Settings.extension?ExtensionItems"
            : "x-apple.systempreferences:com.apple.preference.security?General";
    // Dereferenced unchecked, so both links must stay ones that parse.
    return *platform::Url::parse(link);
}

const platform::Url& systemPreferencesApprovalURL() {
    // The stand-in platform presents itself as the current system release.
    static const platform::Url url = systemPreferencesApprovalURL(15);
    return url;
}

}  // namespace Constants
