// JsonCoding<T>: a value as the JSON text that the platform's JSON encoder writes with default settings,
// and back. Compact; a top-level scalar written directly; "/" escaped as "\/"; binary data as Base64 text;
// dates as seconds since 1 January 2001. Encoding fails for a non-finite floating-point number; decoding is
// strict about kinds (a number is no text or truth value, a fraction or out-of-range number is no integer).
// Other types code through nlohmann's to_json/from_json.
// Threading: pure functions.
#pragma once

#include <chrono>
#include <cmath>
#include <concepts>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/foundation/PropertyList.h"
#include "Platform/runtime/Clock.h"

namespace jsoncoding {

// Seconds between 1970-01-01 and 2001-01-01.
inline constexpr double kReferenceDateOffset = 978307200.0;

bool allNumbersFinite(const nlohmann::json& json);
// The compact text with every "/" escaped.
std::string foundationText(const nlohmann::json& json);
// How deeply arrays and objects nest in JSON text (brackets inside strings not counted), read without
// parsing, so a limit can be checked before the parser's work.
int nestingDepth(std::string_view text);

template <typename T>
struct Coder {
    static nlohmann::json toJson(const T& value) { return nlohmann::json(value); }
    static std::optional<T> fromJson(const nlohmann::json& json) {
        if constexpr (std::is_same_v<T, bool>) {
            if (!json.is_boolean()) return std::nullopt;
        } else if constexpr (std::is_integral_v<T>) {
            if (!json.is_number()) return std::nullopt;
            const double value = json.get<double>();
            if (value != std::trunc(value) || value < double(std::numeric_limits<T>::min()) ||
                value > double(std::numeric_limits<T>::max())) {
                return std::nullopt;
            }
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!json.is_number()) return std::nullopt;
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!json.is_string()) return std::nullopt;
        }
        try {
            return json.get<T>();
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    }
    static std::optional<T> fromPlist(const platform::PlistValue& value) { return fromJson(value.toJson()); }
};

template <>
struct Coder<platform::PlistValue::Bytes> {
    static nlohmann::json toJson(const platform::PlistValue::Bytes& value) {
        return platform::base64Encode(value);
    }
    static std::optional<platform::PlistValue::Bytes> fromJson(const nlohmann::json& json);
    static std::optional<platform::PlistValue::Bytes> fromPlist(const platform::PlistValue& value) {
        if (!value.asBytes()) return std::nullopt;
        return *value.asBytes();
    }
};

template <>
struct Coder<rt::WallTime> {
    static nlohmann::json toJson(const rt::WallTime& value);
    static std::optional<rt::WallTime> fromJson(const nlohmann::json& json);
    static std::optional<rt::WallTime> fromPlist(const platform::PlistValue& value) {
        if (!value.asDate()) return std::nullopt;
        return *value.asDate();
    }
};

}  // namespace jsoncoding

template <typename T>
struct JsonCoding {
    // The JSON text's bytes, or absent when the value has no JSON form.
    static std::optional<std::string> encode(const T& value) {
        try {
            const nlohmann::json json = jsoncoding::Coder<T>::toJson(value);
            if (!jsoncoding::allNumbersFinite(json)) return std::nullopt;
            return jsoncoding::foundationText(json);
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    }
    static std::optional<T> decode(const std::string& text) {
        const auto json = nlohmann::json::parse(text, nullptr, false);
        if (json.is_discarded()) return std::nullopt;
        return jsoncoding::Coder<T>::fromJson(json);
    }
    // A property-list value of T's kind as a T.
    static std::optional<T> fromPlist(const platform::PlistValue& value) {
        return jsoncoding::Coder<T>::fromPlist(value);
    }
};
