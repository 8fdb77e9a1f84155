#include "Platform/coremedia/MediaTypes.h"

std::string fourCCText(FourCharCode code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[static_cast<std::size_t>(i)] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return text;
}

std::string statusText(OSStatus status) {
    const std::string text = fourCCText(static_cast<FourCharCode>(status));
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) return std::to_string(status);
    }
    return "'" + text + "'";
}
