#include "Platform/foundation/PropertyList.h"

#include <cmath>
#include <ctime>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Platform/foundation/DebugText.h"
#include "Platform/foundation/url/PercentEncoding.h"

namespace platform {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string escapeKey(const std::string& key) {
    return !key.empty() && key[0] == '$' ? "$" + key : key;
}
std::string unescapeKey(const std::string& key) {
    return key.size() > 1 && key[0] == '$' ? key.substr(1) : key;
}

double dateSeconds(PlistValue::Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count();
}

std::string isoDate(PlistValue::Date date) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(std::floor(millis / 1000.0));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  int(millis - std::int64_t(seconds) * 1000));
    return buffer;
}

}  // namespace

std::optional<double> PlistValue::asNumber() const {
    if (auto i = asInteger()) return double(*i);
    if (auto d = asReal()) return *d;
    return std::nullopt;
}

nlohmann::json PlistValue::toJson() const {
    using nlohmann::json;
    switch (kind()) {
        case Kind::null:
            return nullptr;
        case Kind::boolean:
            return *asBool();
        case Kind::integer:
            return *asInteger();
        case Kind::real:
            return *asReal();
        case Kind::text:
            return *asText();
        case Kind::bytes:
            return json{{"$data", base64Encode(*asBytes())}};
        case Kind::date: {
            return json{{"$date", dateSeconds(*asDate())}};
        }
        case Kind::array: {
            json array = json::array();
            for (const auto& element : *asArray()) array.push_back(element.toJson());
            return array;
        }
        case Kind::dictionary: {
            json object = json::object();
            for (const auto& [key, element] : *asDictionary()) object[escapeKey(key)] = element.toJson();
            return object;
        }
    }
    return nullptr;
}

namespace {

// Bytes and dates are scalars although their JSON form is a dictionary: only arrays and dictionaries count.
void checkDepth(int depth) {
    if (depth >= PlistValue::kMaxDepth) {
        throw std::invalid_argument("arrays and dictionaries nest deeper than " +
                                    std::to_string(PlistValue::kMaxDepth) + " levels");
    }
}

PlistValue fromJsonAtDepth(const nlohmann::json& json, int depth) {
    using Array = PlistValue::Array;
    using Dictionary = PlistValue::Dictionary;
    if (json.is_null()) return {};
    if (json.is_boolean()) return json.get<bool>();
    if (json.is_number_integer()) {
        if (json.is_number_unsigned() && json.get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
            return json.get<double>();
        }
        return json.get<std::int64_t>();
    }
    if (json.is_number_float()) return json.get<double>();
    if (json.is_string()) return json.get<std::string>();
    if (json.is_array()) {
        checkDepth(depth);
        Array array;
        array.reserve(json.size());
        for (const auto& element : json) array.push_back(fromJsonAtDepth(element, depth + 1));
        return array;
    }
    if (json.is_object()) {
        if (json.size() == 1 && json.contains("$data")) {
            if (!json["$data"].is_string()) throw std::invalid_argument("\"$data\" must be a base64 text");
            return base64Decode(json["$data"].get<std::string>());
        }
        if (json.size() == 1 && json.contains("$date")) {
            if (!json["$date"].is_number())
                throw std::invalid_argument("\"$date\" must be a number of seconds");
            const double seconds = json["$date"].get<double>();
            if (!std::isfinite(seconds)) throw std::invalid_argument("\"$date\" must be finite");
            if (std::abs(seconds) > PlistValue::kMaxDateSeconds)
                throw std::invalid_argument("\"$date\" is out of range");
            return PlistValue::Date(
                std::chrono::round<std::chrono::microseconds>(std::chrono::duration<double>(seconds)));
        }
        checkDepth(depth);
        Dictionary dictionary;
        for (const auto& [key, element] : json.items()) {
            dictionary.emplace(unescapeKey(key), fromJsonAtDepth(element, depth + 1));
        }
        return dictionary;
    }
    throw std::invalid_argument("JSON value has no property-list form");
}

std::string tooDeep() {
    return "nesting deeper than " + std::to_string(PlistValue::kMaxDepth);
}

std::optional<std::string> jsonFormProblemAtDepth(const PlistValue& value, int depth) {
    using Kind = PlistValue::Kind;
    switch (value.kind()) {
        case Kind::real:
            if (!std::isfinite(*value.asReal())) return "a number that is not finite";
            return std::nullopt;
        case Kind::text:
            if (!isValidUtf8(*value.asText())) return "a text that is not UTF-8";
            return std::nullopt;
        case Kind::date:
            if (!(std::abs(dateSeconds(*value.asDate())) <= PlistValue::kMaxDateSeconds)) {
                return "a date outside the years a date holds";
            }
            return std::nullopt;
        case Kind::array:
            if (depth >= PlistValue::kMaxDepth) return tooDeep();
            for (const auto& element : *value.asArray()) {
                if (auto problem = jsonFormProblemAtDepth(element, depth + 1)) return problem;
            }
            return std::nullopt;
        case Kind::dictionary:
            if (depth >= PlistValue::kMaxDepth) return tooDeep();
            for (const auto& [key, element] : *value.asDictionary()) {
                if (!isValidUtf8(key)) return "a dictionary key that is not UTF-8";
                if (auto problem = jsonFormProblemAtDepth(element, depth + 1)) return problem;
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace

PlistValue PlistValue::fromJson(const nlohmann::json& json) {
    return fromJsonAtDepth(json, 0);
}

std::optional<std::string> PlistValue::jsonFormProblem() const {
    return jsonFormProblemAtDepth(*this, 0);
}

std::string PlistValue::debugDescription() const {
    switch (kind()) {
        case Kind::null:
            return "nil";
        case Kind::boolean:
            return *asBool() ? "true" : "false";
        case Kind::integer:
            return std::to_string(*asInteger());
        case Kind::real: {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%.17g", *asReal());
            return buffer;
        }
        case Kind::text:
            return quotedLiteral(*asText());
        case Kind::bytes:
            return std::to_string(asBytes()->size()) + " bytes";
        case Kind::date:
            return isoDate(*asDate());
        case Kind::array: {
            std::string out = "[";
            for (const auto& element : *asArray()) {
                if (out.size() > 1) out += ", ";
                out += element.debugDescription();
            }
            return out + "]";
        }
        case Kind::dictionary: {
            if (asDictionary()->empty()) return "[:]";
            std::string out = "[";
            for (const auto& [key, element] : *asDictionary()) {
                if (out.size() > 1) out += ", ";
                out += quotedLiteral(key) + ": " + element.debugDescription();
            }
            return out + "]";
        }
    }
    return "nil";
}

std::string base64Encode(const PlistValue::Bytes& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t chunk = (std::uint32_t(bytes[i]) << 16) |
                                    (i + 1 < bytes.size() ? std::uint32_t(bytes[i + 1]) << 8 : 0) |
                                    (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out.push_back(kAlphabet[(chunk >> 18) & 63]);
        out.push_back(kAlphabet[(chunk >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=');
        out.push_back(i + 2 < bytes.size() ? kAlphabet[chunk & 63] : '=');
    }
    return out;
}

PlistValue::Bytes base64Decode(const std::string& text) {
    if (text.size() % 4 != 0) throw std::invalid_argument("base64 text length is not a multiple of 4");
    PlistValue::Bytes out;
    out.reserve(text.size() / 4 * 3);
    const auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int padding = 0;
        std::uint32_t chunk = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int v = 0;
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                ++padding;
            } else if (padding > 0 || (v = value(c)) < 0) {
                throw std::invalid_argument("malformed base64 text");
            }
            chunk = (chunk << 6) | std::uint32_t(v);
        }
        out.push_back(std::uint8_t(chunk >> 16));
        if (padding < 2) out.push_back(std::uint8_t(chunk >> 8));
        if (padding < 1) out.push_back(std::uint8_t(chunk));
    }
    return out;
}

}  // namespace platform
