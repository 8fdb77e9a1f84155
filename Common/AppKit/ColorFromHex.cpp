#include "Common/AppKit/ColorFromHex.h"

#include <cstdint>
#include <limits>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A scanner's hexadecimal integer: leading blanks skipped, an optional "0x" or "0X", then digits; 0 when
// there are none; the largest value when the digits overflow 64 bits.
std::uint64_t scanHex(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hexDigit(text[2]) >= 0) {
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    for (char c : text) {
        const int digit = hexDigit(c);
        if (digit < 0) break;
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4))
            return std::numeric_limits<std::uint64_t>::max();
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return value;
}

}  // namespace

platform::NSColor colorFromHex(std::string_view hex) {
    while (!hex.empty() && isBlank(hex.front())) hex.remove_prefix(1);
    while (!hex.empty() && isBlank(hex.back())) hex.remove_suffix(1);
    if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
    const std::uint64_t value = scanHex(hex);
    return platform::NSColor::colorWithRed(static_cast<double>((value >> 16) & 0xFF) / 255,
                                           static_cast<double>((value >> 8) & 0xFF) / 255,
                                           static_cast<double>(value & 0xFF) / 255, 1);
}
