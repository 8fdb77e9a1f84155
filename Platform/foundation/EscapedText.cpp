#include "Platform/foundation/EscapedText.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// The bytes that stand for themselves: printable ASCII other than the backslash.
constexpr std::array<bool, 256> kPlainBytes = [] {
    std::array<bool, 256> plain{};
    for (int byte = 0x20; byte < 0x7F; ++byte) plain[byte] = byte != '\\';
    return plain;
}();

// Whether all eight bytes of `word` stand for themselves: none below 0x20 (the first test sets a byte's top
// bit where the subtraction borrowed from a byte below 0x20), none at 0x7F or above (the byte's top bit,
// or the top bit the increment gives 0x7F; a carry out of a byte comes only from 0xFF, caught by its own
// bit), none a backslash. A word answered false is looked at byte by byte.
bool allPlain(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kTops = 0x8080808080808080u;
    const std::uint64_t below = (word - 0x20 * kOnes) & ~word;
    const std::uint64_t high = word | (word + kOnes);
    const std::uint64_t noBackslash = word ^ ('\\' * kOnes);
    const std::uint64_t backslash = (noBackslash - kOnes) & ~noBackslash;
    return ((below | high | backslash) & kTops) == 0;
}

// The end of the run of plain bytes that starts at `i`: eight bytes at a time, then one by one.
std::size_t plainRunEnd(std::string_view text, std::size_t i) {
    for (std::uint64_t word; i + sizeof word <= text.size(); i += sizeof word) {
        std::memcpy(&word, text.data() + i, sizeof word);
        if (!allPlain(word)) break;
    }
    while (i < text.size() && kPlainBytes[static_cast<unsigned char>(text[i])]) ++i;
    return i;
}

void appendHex(std::string& out, unsigned char byte) {
    char buffer[5];
    std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
    out += buffer;
}

// The scalar of the valid UTF-8 sequence at `i` and its length; length 0 when there is none.
struct Utf8Sequence {
    char32_t scalar = 0;
    std::size_t length = 0;
};

Utf8Sequence utf8SequenceAt(std::string_view text, std::size_t i) {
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
        return {};
    }
    if (i + length > text.size()) return {};
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return {};
        scalar = (scalar << 6) | (next & 0x3F);
    }
    const char32_t minimum = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return {};
    return {scalar, length};
}

// Scalars above ASCII that change how the text around them is shown or where its lines break: the C1
// controls, the bidirectional marks, embeddings, overrides and isolates, and the line and paragraph
// separators.
bool isHiddenControl(char32_t scalar) {
    return (scalar >= 0x80 && scalar <= 0x9F) || scalar == 0x061C || scalar == 0x200E || scalar == 0x200F ||
           (scalar >= 0x2028 && scalar <= 0x202E) || (scalar >= 0x2066 && scalar <= 0x2069);
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscapedControlCharacters(out, text);
    return out;
}

void appendEscapedControlCharacters(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // A run of printable ASCII other than the backslash goes as it is, in one piece.
        const std::size_t plain = plainRunEnd(text, i);
        if (plain != i) {
            out.append(text.data() + i, plain - i);
            i = plain;
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            out += "\\\\";
            ++i;
        } else if (byte < 0x80) {  // C0 or DEL
            appendHex(out, byte);
            ++i;
        } else if (const Utf8Sequence sequence = utf8SequenceAt(text, i); sequence.length != 0) {
            if (isHiddenControl(sequence.scalar)) {
                char buffer[7];
                std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(sequence.scalar));
                out += buffer;
            } else {
                out.append(text.substr(i, sequence.length));
            }
            i += sequence.length;
        } else {
            appendHex(out, byte);
            ++i;
        }
    }
}

}  // namespace platform
