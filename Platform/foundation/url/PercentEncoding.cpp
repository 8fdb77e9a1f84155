#include "Platform/foundation/url/PercentEncoding.h"

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(unsigned char c) {
    return c != 0 && std::strchr("!$&'()*+,;=", c) != nullptr;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool isAllowedInUrl(UrlCharacterSet set, unsigned char c) {
    if (isUnreserved(c)) return true;
    switch (set) {
        case UrlCharacterSet::user:
        case UrlCharacterSet::password:
            return isSubDelimiter(c);
        case UrlCharacterSet::host:
            return isSubDelimiter(c) || c == ':' || c == '[' || c == ']';
        case UrlCharacterSet::path:
            return (isSubDelimiter(c) && c != ';') || c == ':' || c == '@' || c == '/';
        case UrlCharacterSet::query:
        case UrlCharacterSet::fragment:
            return isSubDelimiter(c) || c == ':' || c == '@' || c == '/' || c == '?';
        case UrlCharacterSet::queryItemName:
            return isAllowedInUrl(UrlCharacterSet::query, c) && c != '&' && c != '=' && c != '+';
        case UrlCharacterSet::queryItemValue:
            return isAllowedInUrl(UrlCharacterSet::query, c) && c != '&' && c != '+';
    }
    return false;
}

std::optional<std::string> addingPercentEncoding(std::string_view text, UrlCharacterSet set) {
    if (!isValidUtf8(text)) return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isAllowedInUrl(set, c)) {
            result += ch;
        } else {
            result += '%';
            result += kHex[c >> 4];
            result += kHex[c & 0xF];
        }
    }
    return result;
}

std::optional<std::string> removingPercentEncoding(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            result += text[i];
            continue;
        }
        if (!isPercentEscape(text, i)) return std::nullopt;
        result += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    if (!isValidUtf8(result)) return std::nullopt;
    return result;
}

std::optional<std::string> decodedPiece(const std::optional<std::string>& piece) {
    if (!piece) return std::nullopt;
    return removingPercentEncoding(*piece);
}

bool isPercentEscape(std::string_view text, std::size_t at) {
    return at + 2 < text.size() && text[at] == '%' && hexValue(text[at + 1]) >= 0 &&
           hexValue(text[at + 2]) >= 0;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            point = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace platform
