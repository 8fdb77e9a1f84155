// XPCTransportable: a value that crosses XPC in another form, its transport type, and is rebuilt from it by
// a constructor that throws when the transport form is not a valid value. A type T is transportable when
//   T::XPCTransportType            is a type XPC carries (XPCSecureCoding below),
//   T(XPCTransportType value)      rebuilds the value (explicit; throws for an invalid transport form),
//   t.xpcTransportValue()          gives the value in its transport form.
// The types XPC carries are the property-list forms: bytes (NSData), text (NSString), integers, reals and
// Booleans (NSNumber), dates, lists, dictionaries, and any property-list value.
// Threading: plain values and functions.
#pragma once

#include <concepts>
#include <string>

#include "Platform/foundation/PlatformError.h"
#include "Platform/xpc/XPCProtocol.h"

template <typename T>
struct XPCSecureCodingTraits;

#define VUR_XPC_SECURE_CODING(Type, Class, Getter)                                                    \
    template <>                                                                                       \
    struct XPCSecureCodingTraits<Type> {                                                              \
        static constexpr platform::XPCValueClass valueClass = platform::XPCValueClass::Class;         \
        static platform::PlistValue encode(const Type& value) { return platform::PlistValue(value); } \
        static const Type* decode(const platform::PlistValue& value) { return value.Getter(); }       \
    };

VUR_XPC_SECURE_CODING(platform::PlistValue::Bytes, data, asBytes)
VUR_XPC_SECURE_CODING(std::string, string, asText)
VUR_XPC_SECURE_CODING(std::int64_t, number, asInteger)
VUR_XPC_SECURE_CODING(double, number, asReal)
VUR_XPC_SECURE_CODING(bool, number, asBool)
VUR_XPC_SECURE_CODING(platform::PlistValue::Date, date, asDate)
VUR_XPC_SECURE_CODING(platform::PlistValue::Array, array, asArray)
VUR_XPC_SECURE_CODING(platform::PlistValue::Dictionary, dictionary, asDictionary)
#undef VUR_XPC_SECURE_CODING

template <>
struct XPCSecureCodingTraits<platform::PlistValue> {
    static constexpr platform::XPCValueClass valueClass = platform::XPCValueClass::object;
    static platform::PlistValue encode(const platform::PlistValue& value) { return value; }
    static const platform::PlistValue* decode(const platform::PlistValue& value) { return &value; }
};

template <typename T>
concept XPCSecureCoding = requires {
    XPCSecureCodingTraits<T>::valueClass;
};

template <typename T>
concept XPCTransportable = XPCSecureCoding<typename T::XPCTransportType> &&
    std::constructible_from<T, typename T::XPCTransportType> && requires(const T& value) {
    { value.xpcTransportValue() } -> std::convertible_to<typename T::XPCTransportType>;
};

// The value as it crosses a connection.
template <XPCTransportable T>
platform::PlistValue toXPCValue(const T& value) {
    using Traits = XPCSecureCodingTraits<typename T::XPCTransportType>;
    return Traits::encode(value.xpcTransportValue());
}

// Rebuilds a value that crossed a connection. Throws platform::PlatformError (Cocoa domain, 4864: the data
// is not of the transport type) or what T's constructor throws.
template <XPCTransportable T>
T fromXPCValue(const platform::PlistValue& value) {
    using Traits = XPCSecureCodingTraits<typename T::XPCTransportType>;
    const auto* transport = Traits::decode(value);
    if (!transport) {
        throw platform::PlatformError(platform::kNSCocoaErrorDomain, 4864,
                                      {{platform::kNSDebugDescriptionErrorKey,
                                        "The value is not of the transport type " +
                                            std::string(platform::xpcClassName(Traits::valueClass)) + "."}});
    }
    return T(*transport);
}

// The class a protocol description names for a transportable argument or reply value.
template <XPCTransportable T>
constexpr platform::XPCValueClass xpcValueClass() {
    return XPCSecureCodingTraits<typename T::XPCTransportType>::valueClass;
}
