#include "MenuBarApp/Logger/URLScrubber.h"

#include <optional>

namespace URLScrubber {
namespace {

constexpr std::string_view kSeparator = "://";

bool isLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeCharacter(char c) {
    return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A character an address may hold after "://" (and after its bracketed host).
bool isAddressCharacter(char c) {
    switch (c) {
        case '"':
        case '\'':
        case '<':
        case '>':
        case ')':
        case ']':
        case '}':
            return false;
        default:
            return !isWhiteSpace(c);
    }
}

bool isTrailingPunctuation(char c) {
    return c == '.' || c == ',' || c == ';';
}

// Scans forward from increasing starts; each answer is remembered, so a run of starts inside one stretch
// reads that stretch once.
class ForwardScan {
  public:
    ForwardScan(std::string_view text, bool (*stops)(char)) : text_(text), stops_(stops) {}

    // The first index at or after `from` whose character stops the scan (the text's size when none).
    std::size_t stopAtOrAfter(std::size_t from) {
        if (scanned_ && from >= searchedFrom_ && from <= found_) return found_;
        std::size_t at = from;
        while (at < text_.size() && !stops_(text_[at])) ++at;
        scanned_ = true;
        searchedFrom_ = from;
        found_ = at;
        return at;
    }

  private:
    std::string_view text_;
    bool (*stops_)(char);
    bool scanned_ = false;
    std::size_t searchedFrom_ = 0;
    std::size_t found_ = 0;
};

bool endsBracketedHost(char c) {
    return c == ']' || isWhiteSpace(c);
}

bool endsAddress(char c) {
    return !isAddressCharacter(c);
}

class Scanner {
  public:
    explicit Scanner(std::string_view text)
        : text_(text),
          bracketEnds_(text, endsBracketedHost),
          afterBracketEnds_(text, endsAddress),
          runEnds_(text, endsAddress) {}

    // Where an address whose "://" ends at `body` ends, or nothing when none starts there. Calls come with
    // increasing `body`.
    std::optional<std::size_t> addressEnd(std::size_t body) {
        if (body < text_.size() && text_[body] == '[') {
            const std::size_t close = bracketEnds_.stopAtOrAfter(body + 1);
            if (close < text_.size() && text_[close] == ']') {
                // Addresses in one bracketed stretch share its close and what follows it.
                if (afterBracketClose_ != close) {
                    afterBracketClose_ = close;
                    afterBracketEnd_ = trimmedEnd(close + 1, afterBracketEnds_);
                }
                if (afterBracketEnd_) return afterBracketEnd_;
            }
        }
        return trimmedEnd(body, runEnds_);
    }

  private:
    // The longest run of address characters from `from` trimmed of trailing punctuation; nothing when that
    // leaves no character.
    std::optional<std::size_t> trimmedEnd(std::size_t from, ForwardScan& scan) {
        std::size_t end = scan.stopAtOrAfter(from);
        while (end > from && isTrailingPunctuation(text_[end - 1])) --end;
        if (end == from) return std::nullopt;
        return end;
    }

    std::string_view text_;
    ForwardScan bracketEnds_;
    ForwardScan afterBracketEnds_;
    ForwardScan runEnds_;
    std::size_t afterBracketClose_ = std::string_view::npos;
    std::optional<std::size_t> afterBracketEnd_;
};

}  // namespace

std::string scrubbed(std::string_view text) {
    std::string result;
    std::size_t copiedUpTo = 0;  // text before this index is in `result` (or replaced)
    std::size_t searchFrom = 0;
    Scanner scanner(text);
    for (;;) {
        const std::size_t separator = text.find(kSeparator, searchFrom);
        if (separator == std::string_view::npos) break;
        searchFrom = separator + 1;
        // The scheme: the run of scheme characters before "://" (not reaching into text already replaced),
        // from its first letter.
        std::size_t runStart = separator;
        while (runStart > copiedUpTo && isSchemeCharacter(text[runStart - 1])) --runStart;
        std::size_t schemeStart = runStart;
        while (schemeStart < separator && !isLetter(text[schemeStart])) ++schemeStart;
        if (schemeStart == separator) continue;
        const auto end = scanner.addressEnd(separator + kSeparator.size());
        if (!end) continue;
        result.append(text.substr(copiedUpTo, schemeStart - copiedUpTo));
        result += "<url>";
        copiedUpTo = *end;
        searchFrom = *end;
    }
    if (copiedUpTo == 0) return std::string(text);
    result.append(text.substr(copiedUpTo));
    return result;
}

}  // namespace URLScrubber
