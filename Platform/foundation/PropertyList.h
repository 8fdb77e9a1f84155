// PlistValue: a property-list value (null, bool, integer, double, text, bytes, date, array, dictionary), the
// currency of user defaults, error user information and values that cross processes as JSON. Its JSON form
// keeps every kind: bytes as {"$data": base64}, dates as {"$date": seconds since 1970} (kept to the
// microsecond), and a dictionary key that starts with "$" gets one more "$" in front so no dictionary is
// mistaken for bytes or a date. Values read from JSON nest at most kMaxDepth arrays and dictionaries deep, so
// hostile input can never exhaust the stack of the reader or of anything that walks the value afterwards.
// Threading: a plain value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Platform/runtime/Clock.h"

namespace platform {

class PlistValue {
  public:
    using Bytes = std::vector<std::uint8_t>;
    using Date = rt::WallTime;
    using Array = std::vector<PlistValue>;
    using Dictionary = std::map<std::string, PlistValue>;
    enum class Kind { null, boolean, integer, real, text, bytes, date, array, dictionary };

    PlistValue() = default;
    PlistValue(std::nullptr_t) {}
    PlistValue(bool value) : value_(value) {}
    PlistValue(int value) : value_(std::int64_t{value}) {}
    PlistValue(std::int64_t value) : value_(value) {}
    PlistValue(double value) : value_(value) {}
    PlistValue(const char* value) : value_(std::string(value)) {}
    PlistValue(std::string value) : value_(std::move(value)) {}
    PlistValue(Bytes value) : value_(std::move(value)) {}
    PlistValue(Date value) : value_(value) {}
    PlistValue(Array value) : value_(std::move(value)) {}
    PlistValue(Dictionary value) : value_(std::move(value)) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // Typed reads: null when the value is of another kind (no conversion).
    const bool* asBool() const { return std::get_if<bool>(&value_); }
    const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&value_); }
    const double* asReal() const { return std::get_if<double>(&value_); }
    const std::string* asText() const { return std::get_if<std::string>(&value_); }
    const Bytes* asBytes() const { return std::get_if<Bytes>(&value_); }
    const Date* asDate() const { return std::get_if<Date>(&value_); }
    const Array* asArray() const { return std::get_if<Array>(&value_); }
    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&value_); }
    Array* asArray() { return std::get_if<Array>(&value_); }
    Dictionary* asDictionary() { return std::get_if<Dictionary>(&value_); }

    // A number of either kind as a double.
    std::optional<double> asNumber() const;

    bool operator==(const PlistValue& other) const = default;

    // The deepest nesting of arrays and dictionaries that fromJson accepts (a scalar has depth 0).
    static constexpr int kMaxDepth = 512;
    // The seconds from 1970 that a Date holds at the most, either way (about the years 1677 to 2262).
    static constexpr double kMaxDateSeconds = 9223372036.0;

    nlohmann::json toJson() const;
    // Throws std::invalid_argument for JSON that has no property-list form: nested deeper than kMaxDepth,
    // malformed "$data", or a "$date" that is not finite or lies outside the years a Date can hold.
    static PlistValue fromJson(const nlohmann::json& json);
    // Why toJson would not give back this very value through fromJson: a number that is not finite, a text
    // or dictionary key that is not UTF-8, a date beyond kMaxDateSeconds, or nesting deeper than kMaxDepth;
    // absent when it would.
    std::optional<std::string> jsonFormProblem() const;

    // A readable one-line form: texts quoted, dictionaries in key order as ["key": value], bytes as
    // "N bytes", dates in ISO 8601 UTC.
    std::string debugDescription() const;

  private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, Date, Array, Dictionary>
        value_;
};

std::string base64Encode(const PlistValue::Bytes& bytes);
// Throws std::invalid_argument on malformed input.
PlistValue::Bytes base64Decode(const std::string& text);

}  // namespace platform
