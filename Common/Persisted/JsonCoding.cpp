#include "Common/Persisted/JsonCoding.h"

#include <algorithm>
#include <charconv>

namespace jsoncoding {

bool allNumbersFinite(const nlohmann::json& json) {
    if (json.is_number_float()) return std::isfinite(json.get<double>());
    if (json.is_structured()) {
        for (const auto& element : json) {
            if (!allNumbersFinite(element)) return false;
        }
    }
    return true;
}

std::string foundationText(const nlohmann::json& json) {
    const std::string compact = json.dump();
    std::string result;
    result.reserve(compact.size());
    for (const char c : compact) {
        if (c == '/') result += '\\';  // "/" stands only inside strings in JSON text
        result += c;
    }
    return result;
}

int nestingDepth(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

std::optional<platform::PlistValue::Bytes> Coder<platform::PlistValue::Bytes>::fromJson(
    const nlohmann::json& json) {
    if (!json.is_string()) return std::nullopt;
    try {
        return platform::base64Decode(json.get<std::string>());
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

nlohmann::json Coder<rt::WallTime>::toJson(const rt::WallTime& value) {
    return std::chrono::duration<double>(value.time_since_epoch()).count() - kReferenceDateOffset;
}

std::optional<rt::WallTime> Coder<rt::WallTime>::fromJson(const nlohmann::json& json) {
    if (!json.is_number()) return std::nullopt;
    const std::chrono::duration<double> sinceEpoch(json.get<double>() + kReferenceDateOffset);
    if (!(std::abs(sinceEpoch.count()) <= platform::PlistValue::kMaxDateSeconds)) return std::nullopt;
    return rt::WallTime(std::chrono::duration_cast<rt::Duration>(sinceEpoch));
}

double shortestDouble(float value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    double result = value;
    std::from_chars(buffer, end, result);
    return result;
}

}  // namespace jsoncoding
