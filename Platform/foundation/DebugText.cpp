#include "Platform/foundation/DebugText.h"

#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

// Decodes one UTF-8 scalar at `i`; returns 0xFFFD and advances one byte on malformed input.
char32_t decode(std::string_view s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    if (length == 0 || i + length > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t scalar = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        scalar = (scalar << 6) | (byte(i + k) & 0x3F);
    }
    const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    if (scalar < minimum[length] || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return scalar;
}

}  // namespace

std::string quotedLiteral(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t scalar = decode(text, i);
        switch (scalar) {
            case U'"':
                out += "\\\"";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        const bool control = scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
        if (control ||
            (scalar == 0xFFFD && i - start == 1 && static_cast<unsigned char>(text[start]) >= 0x80)) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(scalar));
            out += buffer;
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace platform
