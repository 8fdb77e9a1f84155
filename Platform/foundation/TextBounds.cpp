#include "Platform/foundation/TextBounds.h"

namespace platform {

std::string shortenedText(std::string_view text, std::size_t maximumBytes) {
    if (text.size() <= maximumBytes) return std::string(text);
    std::size_t cut = maximumBytes;
    // Back over continuation bytes to the start of the sequence the cut would split (at most three).
    for (int steps = 0; steps < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
         ++steps) {
        --cut;
    }
    std::string result(text.substr(0, cut));
    result += "\u2026 (" + std::to_string(text.size() - cut) + " more bytes)";
    return result;
}

}  // namespace platform
