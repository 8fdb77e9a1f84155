#include "Platform/cmio/extension/ExtensionTypes.h"

#include "Platform/coremedia/MediaTypes.h"
#include "Platform/foundation/PlatformError.h"

#include <cstdint>
#include <cstdio>

std::optional<CMIOExtensionProperty> CMIOExtensionProperty::forAddress(
    const CMIOObjectPropertyAddress& address) {
    if (address.mElement > 9999) return std::nullopt;
    char element[8];
    std::snprintf(element, sizeof element, "%04u", address.mElement);
    return CMIOExtensionProperty{"4cc_" + fourCCText(address.mSelector) + "_" + fourCCText(address.mScope) +
                                 "_" + element};
}

std::optional<CMIOObjectPropertyAddress> CMIOExtensionProperty::address() const {
    // "4cc_" selector "_" scope "_" four digits
    if (name.size() != 18 || name.compare(0, 4, "4cc_") != 0 || name[8] != '_' || name[13] != '_')
        return std::nullopt;
    auto code = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(name[at + i]);
        return value;
    };
    std::uint32_t element = 0;
    for (std::size_t i = 14; i < 18; ++i) {
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
        element = element * 10 + static_cast<std::uint32_t>(name[i] - '0');
    }
    return CMIOObjectPropertyAddress{code(4), code(9), element};
}

const CMIOExtensionPropertyState* CMIOExtensionProperties::state(
    const CMIOExtensionProperty& property) const {
    auto found = propertiesDictionary.find(property);
    return found == propertiesDictionary.end() ? nullptr : &found->second;
}

const platform::PlistValue* CMIOExtensionProperties::value(const CMIOExtensionProperty& property) const {
    const auto* found = state(property);
    return found && found->value ? &*found->value : nullptr;
}

platform::PlistValue CMIOExtensionProperties::timeValue(const CMTime& time) {
    return platform::PlistValue::Dictionary{{"value", time.value},
                                            {"timescale", std::int64_t{time.timescale}}};
}

std::optional<CMTime> CMIOExtensionProperties::timeFrom(const platform::PlistValue& value) {
    const auto* dictionary = value.asDictionary();
    if (!dictionary) return std::nullopt;
    auto number = dictionary->find("value");
    auto scale = dictionary->find("timescale");
    if (number == dictionary->end() || scale == dictionary->end()) return std::nullopt;
    const auto* v = number->second.asInteger();
    const auto* s = scale->second.asInteger();
    if (!v || !s || *s <= 0 || *s > std::int64_t{INT32_MAX}) return std::nullopt;
    return CMTimeMake(*v, static_cast<std::int32_t>(*s));
}

namespace {
std::optional<std::string> textOf(const platform::PlistValue* value) {
    if (value && value->asText()) return *value->asText();
    return std::nullopt;
}
std::optional<std::int64_t> integerOf(const platform::PlistValue* value) {
    if (value && value->asInteger()) return *value->asInteger();
    return std::nullopt;
}
}  // namespace

std::optional<std::string> CMIOExtensionProviderProperties::manufacturer() const {
    return textOf(value(CMIOExtensionPropertyProviderManufacturer));
}
std::optional<std::string> CMIOExtensionDeviceProperties::model() const {
    return textOf(value(CMIOExtensionPropertyDeviceModel));
}
std::optional<std::uint32_t> CMIOExtensionDeviceProperties::transportType() const {
    auto type = integerOf(value(CMIOExtensionPropertyDeviceTransportType));
    if (!type) return std::nullopt;
    return static_cast<std::uint32_t>(*type);
}
std::optional<std::int64_t> CMIOExtensionStreamProperties::activeFormatIndex() const {
    return integerOf(value(CMIOExtensionPropertyStreamActiveFormatIndex));
}
std::optional<CMTime> CMIOExtensionStreamProperties::frameDuration() const {
    const auto* found = value(CMIOExtensionPropertyStreamFrameDuration);
    return found ? timeFrom(*found) : std::nullopt;
}
std::optional<std::int64_t> CMIOExtensionStreamProperties::sinkBufferQueueSize() const {
    return integerOf(value(CMIOExtensionPropertyStreamSinkBufferQueueSize));
}
std::optional<std::int64_t> CMIOExtensionStreamProperties::sinkBuffersRequiredForStartup() const {
    return integerOf(value(CMIOExtensionPropertyStreamSinkBuffersRequiredForStartup));
}

OSStatus CMIOStatusForSourceError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::PlatformError& platformError) {
        const auto code = platformError.code();
        if (code != 0 && code >= INT32_MIN && code <= INT32_MAX) return static_cast<OSStatus>(code);
    } catch (...) {
    }
    return kCMIOHardwareUnspecifiedError;
}
