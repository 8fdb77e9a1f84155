#include "Common/Text/TextHelpers.h"

#include "Platform/foundation/AsciiText.h"
#include "Platform/foundation/url/PercentEncoding.h"

std::string javaScriptEscaped(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\': result += "\\\\"; break;
            case '\'': result += "\\'"; break;
            case '"': result += "\\\""; break;
            case '\n': result += "\\n"; break;
            case '\r': result += "\\r"; break;
            case '\t': result += "\\t"; break;
            default: result += c;
        }
    }
    return result;
}

std::optional<std::uint32_t> fourCharCode(std::string_view text) {
    if (text.size() != 4) return std::nullopt;
    std::uint32_t code = 0;
    for (const char c : text) code = (code << 8) | static_cast<unsigned char>(c);
    return code;
}

namespace {

char32_t lowerCodePoint(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;                     // Latin-1
    if (c >= 0x100 && c <= 0x17E && c != 0x130 && c != 0x138 && c != 0x149) {  // Latin Extended-A
        const bool evenUpper = (c < 0x138) || (c >= 0x14A && c < 0x178);
        if (c == 0x178) return 0xFF;
        if (c == 0x179 || c == 0x17B || c == 0x17D) return c + 1;
        if (evenUpper) return (c % 2 == 0) ? c + 1 : c;
        return (c % 2 == 1) ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;  // Greek
    if (c >= 0x410 && c <= 0x42F) return c + 32;                // Cyrillic
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string unicodeLowercased(std::string_view text) {
    if (!platform::isValidUtf8(text)) return platform::asciiLowercased(text);
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            result += static_cast<char>(lowerCodePoint(lead));
            ++i;
        } else if (lead < 0xE0) {  // two bytes: every letter handled here is in this range
            const char32_t c = (char32_t(lead & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
            appendUtf8(result, lowerCodePoint(c));
            i += 2;
        } else {
            const std::size_t length = lead < 0xF0 ? 3 : 4;
            result.append(text.substr(i, length));
            i += length;
        }
    }
    return result;
}
