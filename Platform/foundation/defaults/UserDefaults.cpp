#include "Platform/foundation/defaults/UserDefaults.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "Platform/foundation/AsciiText.h"
#include "Platform/foundation/DebugText.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/bundle/Bundle.h"
#include "Platform/foundation/process/ProcessInfo.h"
#include "Platform/foundation/url/PercentEncoding.h"
#include "Platform/runtime/Diagnostics.h"

namespace platform {
namespace {

std::string numberText(const PlistValue& value) {
    if (const auto* integer = value.asInteger()) return std::to_string(*integer);
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, *value.asReal());
    return std::string(buffer, result.ptr);
}

// The leading integer of a text, as the platform's text-to-number reading takes it (0 when none).
std::int64_t leadingInteger(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    if (start < text.size() && text[start] == '+') ++start;
    std::int64_t value = 0;
    std::from_chars(text.data() + start, text.data() + text.size(), value);
    return value;
}

// The integer part of `real` when an int64 holds it; absent for NaN, infinities and anything at or beyond
// ±2^63 (the double nearest to an integer just past the range is ±2^63 itself).
std::optional<std::int64_t> integerPart(double real) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (!(real > -kLimit && real < kLimit)) return std::nullopt;
    return static_cast<std::int64_t>(real);
}

double leadingDouble(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace

UserDefaults::UserDefaults(std::string domain) : domain_(std::move(domain)) {}

UserDefaults UserDefaults::standard() {
    if (auto identifier = Bundle::main().bundleIdentifier(); identifier && suite(*identifier)) {
        return UserDefaults(*identifier);
    }
    return UserDefaults(ProcessInfo::processName());
}

std::optional<UserDefaults> UserDefaults::suite(std::string_view name) {
    if (name.empty() || name.size() > 200 || name == "NSGlobalDomain" || name[0] == '.') return std::nullopt;
    for (const char c : name) {
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    }
    return UserDefaults(std::string(name));
}

DefaultsFile UserDefaults::file() const {
    return DefaultsFile(userDefaultsFolder() / (domain_ + ".json"));
}

std::optional<PlistValue> UserDefaults::object(const std::string& key) const {
    auto dictionary = file().read();
    auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    return std::move(found->second);
}

bool UserDefaults::set(const std::string& key, PlistValue value) const {
    auto problem =
        isValidUtf8(key) ? value.jsonFormProblem() : std::optional<std::string>("a key that is not UTF-8");
    if (problem) {
        rt::reportDiagnostic("user defaults: writing " + quotedLiteral(key) + " of " + domain_ +
                             " refused: it holds " + *problem);
        return false;
    }
    try {
        file().update([&](PlistValue::Dictionary& dictionary) {
            if (value.isNull()) {
                dictionary.erase(key);
            } else {
                dictionary[key] = std::move(value);
            }
        });
        return true;
    } catch (const PlatformError& error) {
        rt::reportDiagnostic("user defaults: writing " + quotedLiteral(key) + " of " + domain_ +
                             " failed: " + error.description());
        return false;
    }
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    const auto value = object(key);
    if (!value) return std::nullopt;
    if (const auto* text = value->asText()) return *text;
    if (const auto* flag = value->asBool()) return *flag ? "1" : "0";
    if (value->asNumber()) return numberText(*value);
    return std::nullopt;
}

std::optional<PlistValue::Bytes> UserDefaults::data(const std::string& key) const {
    const auto value = object(key);
    if (!value || !value->asBytes()) return std::nullopt;
    return *value->asBytes();
}

bool UserDefaults::boolean(const std::string& key) const {
    const auto value = object(key);
    if (!value) return false;
    if (const auto* flag = value->asBool()) return *flag;
    if (const auto number = value->asNumber()) return *number != 0;
    if (const auto* text = value->asText()) {
        const std::string lower = asciiLowercased(*text);
        return lower == "yes" || lower == "true" || leadingInteger(lower) != 0;
    }
    return false;
}

std::int64_t UserDefaults::integer(const std::string& key) const {
    const auto value = object(key);
    if (!value) return 0;
    if (const auto* integer = value->asInteger()) return *integer;
    if (const auto* real = value->asReal()) return integerPart(*real).value_or(0);
    if (const auto* flag = value->asBool()) return *flag ? 1 : 0;
    if (const auto* text = value->asText()) return leadingInteger(*text);
    return 0;
}

double UserDefaults::doubleValue(const std::string& key) const {
    const auto value = object(key);
    if (!value) return 0;
    if (const auto number = value->asNumber()) return *number;
    if (const auto* flag = value->asBool()) return *flag ? 1 : 0;
    if (const auto* text = value->asText()) return leadingDouble(*text);
    return 0;
}

std::optional<PlistValue::Array> UserDefaults::array(const std::string& key) const {
    const auto value = object(key);
    if (!value || !value->asArray()) return std::nullopt;
    return *value->asArray();
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(const std::string& key) const {
    const auto elements = array(key);
    if (!elements) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& element : *elements) {
        if (!element.asText()) return std::nullopt;
        texts.push_back(*element.asText());
    }
    return texts;
}

std::optional<PlistValue::Dictionary> UserDefaults::dictionary(const std::string& key) const {
    const auto value = object(key);
    if (!value || !value->asDictionary()) return std::nullopt;
    return *value->asDictionary();
}

PlistValue::Dictionary UserDefaults::dictionaryRepresentation() const {
    return file().read();
}

}  // namespace platform
