#include "Platform/foundation/TextBounds.h"

#include <algorithm>

namespace platform {

namespace {

// The largest cut at or below `maximumBytes` that does not split a UTF-8 sequence of `text`.
std::size_t cutBetweenSequences(std::string_view text, std::size_t maximumBytes) {
    std::size_t cut = std::min(maximumBytes, text.size());
    // Back over continuation bytes to the start of the sequence the cut would split (at most three).
    for (int steps = 0;
         steps < 3 && cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
         ++steps) {
        --cut;
    }
    return cut;
}

std::string cutNote(std::size_t bytesLeftOut) {
    return "\u2026 [cut: " + std::to_string(bytesLeftOut) + " more bytes]";
}

}  // namespace

std::string shortenedText(std::string_view text, std::size_t maximumBytes) {
    if (text.size() <= maximumBytes) return std::string(text);
    const std::size_t cut = cutBetweenSequences(text, maximumBytes);
    std::string result(text.substr(0, cut));
    result += "\u2026 (" + std::to_string(text.size() - cut) + " more bytes)";
    return result;
}

std::string boundedLine(std::string_view text, std::size_t maximumBytes) {
    if (text.size() <= maximumBytes) return std::string(text);
    // The note is longest when the most is left out: its length for the whole text is room enough.
    const std::size_t room = cutNote(text.size()).size();
    if (room >= maximumBytes) return std::string(text.substr(0, cutBetweenSequences(text, maximumBytes)));
    const std::size_t cut = cutBetweenSequences(text, maximumBytes - room);
    std::string result(text.substr(0, cut));
    result += cutNote(text.size() - cut);
    return result;
}

}  // namespace platform
