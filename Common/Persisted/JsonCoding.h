// JsonCoding<T>: a value as the JSON text that the platform's JSON encoder writes with default settings,
// and back. Compact; a top-level scalar written directly; "/" escaped as "\/"; binary data as Base64 text;
// dates as seconds since 1 January 2001; a float as the shortest text that reads back as it. Encoding fails
// for a non-finite floating-point number; decoding is strict about kinds, in lists and dictionaries too (a
// number is no text or truth value, a truth value no number, a fraction or out-of-range number no integer,
// a number past a float's range no float, a date past the years a date can hold no date).
// Other types code through nlohmann's to_json/from_json.
// Threading: pure functions.
#pragma once

#include <chrono>
#include <cmath>
#include <concepts>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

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

// The integer of T that `json` holds exactly: an integer in T's range, or a whole floating-point number
// strictly inside it (the double nearest to an integer just past the int64 range is the bound itself).
template <std::integral T>
std::optional<T> exactInteger(const nlohmann::json& json) {
    if (json.is_number_unsigned()) {
        const auto value = json.get<std::uint64_t>();
        if (!std::in_range<T>(value)) return std::nullopt;
        return static_cast<T>(value);
    }
    if (json.is_number_integer()) {
        const auto value = json.get<std::int64_t>();
        if (!std::in_range<T>(value)) return std::nullopt;
        return static_cast<T>(value);
    }
    if (!json.is_number_float()) return std::nullopt;
    const double value = json.get<double>();
    constexpr double lower = double(std::numeric_limits<T>::min());
    constexpr double upper = double(std::numeric_limits<T>::max());
    constexpr bool boundsExact = std::numeric_limits<T>::digits <= std::numeric_limits<double>::digits;
    const bool inside = boundsExact ? (value >= lower && value <= upper)
                                    : ((value > lower || (lower == 0 && value == 0)) && value < upper);
    if (!inside || value != std::trunc(value)) return std::nullopt;
    return static_cast<T>(value);
}

// The floating-point number of T that `json` holds: a finite number within T's range.
template <std::floating_point T>
std::optional<T> finiteNumber(const nlohmann::json& json) {
    if (!json.is_number()) return std::nullopt;
    const double value = json.get<double>();
    if (!std::isfinite(value) || std::abs(value) > double(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(value);
}

// The double whose shortest text is the shortest text that reads back as `value`, so 0.1f is written
// "0.1" and not "0.10000000149011612".
double shortestDouble(float value);

template <typename T>
struct Coder {
    static nlohmann::json toJson(const T& value) {
        if constexpr (std::is_same_v<T, float>) {
            return std::isfinite(value) ? nlohmann::json(shortestDouble(value))
                                        : nlohmann::json(double(value));
        } else {
            return nlohmann::json(value);
        }
    }
    static std::optional<T> fromJson(const nlohmann::json& json) {
        if constexpr (std::is_same_v<T, bool>) {
            if (!json.is_boolean()) return std::nullopt;
            return json.get<bool>();
        } else if constexpr (std::is_integral_v<T>) {
            return exactInteger<T>(json);
        } else if constexpr (std::is_floating_point_v<T>) {
            return finiteNumber<T>(json);
        } else {
            if constexpr (std::is_same_v<T, std::string>) {
                if (!json.is_string()) return std::nullopt;
            }
            try {
                return json.get<T>();
            } catch (const nlohmann::json::exception&) {
                return std::nullopt;
            }
        }
    }
    static std::optional<T> fromPlist(const platform::PlistValue& value) { return fromJson(value.toJson()); }
};

// Lists and text-keyed dictionaries code element by element, with each element as strict as on its own.
template <typename U, typename A>
struct Coder<std::vector<U, A>> {
    static nlohmann::json toJson(const std::vector<U, A>& value) {
        nlohmann::json array = nlohmann::json::array();
        for (const U& element : value) array.push_back(Coder<U>::toJson(element));
        return array;
    }
    static std::optional<std::vector<U, A>> fromJson(const nlohmann::json& json) {
        if (!json.is_array()) return std::nullopt;
        std::vector<U, A> result;
        result.reserve(json.size());
        for (const auto& element : json) {
            auto decoded = Coder<U>::fromJson(element);
            if (!decoded) return std::nullopt;
            result.push_back(std::move(*decoded));
        }
        return result;
    }
    static std::optional<std::vector<U, A>> fromPlist(const platform::PlistValue& value) {
        return fromJson(value.toJson());
    }
};

template <typename U, typename C, typename A>
struct Coder<std::map<std::string, U, C, A>> {
    using Map = std::map<std::string, U, C, A>;
    static nlohmann::json toJson(const Map& value) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, element] : value) object[key] = Coder<U>::toJson(element);
        return object;
    }
    static std::optional<Map> fromJson(const nlohmann::json& json) {
        if (!json.is_object()) return std::nullopt;
        Map result;
        for (const auto& [key, element] : json.items()) {
            auto decoded = Coder<U>::fromJson(element);
            if (!decoded) return std::nullopt;
            result.emplace(key, std::move(*decoded));
        }
        return result;
    }
    static std::optional<Map> fromPlist(const platform::PlistValue& value) {
        return fromJson(value.toJson());
    }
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
