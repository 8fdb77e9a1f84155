#include "Platform/foundation/EscapedText.h"

#include <cstdio>

namespace platform {

namespace {

void appendHex(std::string& out, unsigned char byte) {
    char buffer[5];
    std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
    out += buffer;
}

// The length of the valid UTF-8 sequence at `i`, 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t scalar = 0;
    if (byte >= 0xC2 && byte <= 0xDF) {
        length = 2;
        scalar = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        length = 3;
        scalar = byte & 0x0F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        length = 4;
        scalar = byte & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        scalar = (scalar << 6) | (next & 0x3F);
    }
    const char32_t minimum = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            out += "\\\\";
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            appendHex(out, byte);
            ++i;
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
        } else if (const std::size_t length = utf8SequenceLength(text, i); length != 0) {
            // C1 controls are U+0080...U+009F, encoded as C2 80...C2 9F.
            const auto second = static_cast<unsigned char>(text[i + 1]);
            if (byte == 0xC2 && second <= 0x9F) {
                out += "\\u00";
                char buffer[3];
                std::snprintf(buffer, sizeof buffer, "%02X", second);
                out += buffer;
            } else {
                out.append(text.substr(i, length));
            }
            i += length;
        } else {
            appendHex(out, byte);
            ++i;
        }
    }
    return out;
}

}  // namespace platform
