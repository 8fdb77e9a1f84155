/*
 * Turns a worded key combination into a modifier mask and a key code, and hands the pair to the
 * event manager as a press. parse splits the text at the plus signs, reads the words before the
 * last as modifiers and resolves the last by searching the key codes for a matching character.
 * press builds on parse and turns its absent result into an exception.
 */
#include "MenuBarApp/App/HotKeyPress.h"

#include <cctype>
#include <stdexcept>
#include <vector>

#include "Common/HotKey/HotKey.h"
#include "Platform/carbon/CarbonEvents.h"

namespace HotKeyPress {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values, which a plain char can hold, hence the cast
    // to unsigned char.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<char32_t> namedKey(const std::string& word) {
    if (word == "return" || word == "enter") return U'\r';
    if (word == "tab") return U'\t';
    if (word == "space") return U' ';
    if (word == "delete") return U'\x7F';
    if (word == "escape" || word == "esc") return U'\x1B';
    if (word == "up") return U'\xF700';
    if (word == "down") return U'\xF701';
    if (word == "left") return U'\xF702';
    if (word == "right") return U'\xF703';
    // Any other key must be a single byte. An empty word or a character of several UTF-8 bytes is
    // unknown.
    if (word.size() == 1) return static_cast<char32_t>(word[0]);
    return std::nullopt;
}

}  // namespace

std::optional<Combination> parse(std::string_view text) {
    if (text.empty() || text.size() > 64) return std::nullopt;
    std::vector<std::string> words;
    std::size_t start = 0;
    // start may equal the size: "cmd+" then gives an empty last word, which namedKey rejects,
    // instead of passing "cmd" off as the key.
    while (start <= text.size()) {
        // "cmd++" names the plus key: an empty word before the last "+" is the key itself.
        const auto plus = text.find('+', start);
        if (plus == std::string_view::npos) {
            words.push_back(lower(text.substr(start)));
            break;
        }
        // For "cmd++", the first plus at 3 yields "cmd" and start 4; the next is found at 4, the
        // last position, so the key is "+". A lone "+" takes this branch at once.
        if (plus == start && plus + 1 == text.size()) {
            words.push_back("+");
            break;
        }
        words.push_back(lower(text.substr(start, plus - start)));
        start = plus + 1;
    }
    if (words.empty()) return std::nullopt;
    Combination combination;
    // Modifiers are combined with a bitwise or, so their order and repeats make no difference.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        const auto& word = words[i];
        if (word == "ctrl" || word == "control") {
            combination.modifiers |= HotKey::controlModifier;
        } else if (word == "opt" || word == "option" || word == "alt") {
            combination.modifiers |= HotKey::optionModifier;
        } else if (word == "shift") {
            combination.modifiers |= HotKey::shiftModifier;
        } else if (word == "cmd" || word == "command") {
            combination.modifiers |= HotKey::commandModifier;
        } else {
            return std::nullopt;
        }
    }
    const auto key = namedKey(words.back());
    if (!key) return std::nullopt;
    // The lowest matching code wins when several keys give the same character. Letters were
    // lowered above, so "L" and "l" find the same key.
    for (std::uint32_t code = 0; code < 128; ++code) {
        const auto equivalent = HotKey::keyEquivalent(code);
        if (equivalent && equivalent->character == *key) {
            combination.keyCode = code;
            return combination;
        }
    }
    return std::nullopt;
}

std::string press(const std::string& text) {
    const auto combination = parse(text);
    if (!combination) throw std::invalid_argument("unreadable key combination " + text);
    if (carbon::pressHotKey(combination->keyCode, combination->modifiers)) return "pressed " + text + "\n";
    return "no hot key is registered for " + text + "\n";
}

}  // namespace HotKeyPress
