/*
 * Checks a URL byte by byte: schemeOf bounds the length first, then refuses control bytes, and
 * only then cuts at the first colon and hands that part to validScheme.
 */
#include "Platform/workspace/UrlRules.h"

#include <cctype>

namespace platform::workspace {

bool validScheme(std::string_view scheme) {
    if (scheme.empty() || scheme.size() > 64) return false;
    if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
    for (const char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

std::string loweredScheme(std::string_view scheme) {
    std::string result(scheme);
    for (auto& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::optional<std::string> schemeOf(std::string_view url) {
    if (url.size() > kMaxUrlBytes) return std::nullopt;
    for (const char c : url) {
        // The cast keeps bytes of 0x80 and up, negative where char is signed, from counting as
        // below 0x20.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    }
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || !validScheme(url.substr(0, colon))) return std::nullopt;
    return loweredScheme(url.substr(0, colon));
}

}  // namespace platform::workspace
