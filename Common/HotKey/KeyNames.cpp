// The key names of HotKey: the fixed names of special keys, the layout's characters and the key equivalents.
#include <locale.h>
#include <clocale>
#include <cwctype>

#include "Common/HotKey/HotKey.h"
#include "Common/Text/TextHelpers.h"
#include "Platform/carbon/KeyboardLayout.h"

namespace {

struct NamedKey {
    std::uint32_t keyCode;
    const char* name;
};

constexpr NamedKey kSpecialKeyNames[] = {
    {36, "↩"},  {48, "⇥"},   {49, "Space"}, {51, "⌫"},    {53, "⎋"},    {117, "⌦"},   {123, "←"}, {124, "→"},
    {125, "↓"}, {126, "↑"},  {122, "F1"},   {120, "F2"},  {99, "F3"},   {118, "F4"},  {96, "F5"}, {97, "F6"},
    {98, "F7"}, {100, "F8"}, {101, "F9"},   {109, "F10"}, {103, "F11"}, {111, "F12"},
};

struct KeyEquivalentEntry {
    std::uint32_t keyCode;
    char32_t character;
};

constexpr KeyEquivalentEntry kKeyEquivalents[] = {
    {0, U'a'},   {1, U's'},  {2, U'd'},   {3, U'f'},  {4, U'h'},  {5, U'g'},  {6, U'z'},  {7, U'x'},
    {8, U'c'},   {9, U'v'},  {11, U'b'},  {12, U'q'}, {13, U'w'}, {14, U'e'}, {15, U'r'}, {16, U'y'},
    {17, U't'},  {31, U'o'}, {32, U'u'},  {34, U'i'}, {35, U'p'}, {37, U'l'}, {38, U'j'}, {40, U'k'},
    {45, U'n'},  {46, U'm'}, {18, U'1'},  {19, U'2'}, {20, U'3'}, {21, U'4'}, {22, U'6'}, {23, U'5'},
    {25, U'9'},  {26, U'7'}, {28, U'8'},  {29, U'0'}, {24, U'='}, {27, U'-'}, {30, U']'}, {33, U'['},
    {39, U'\''}, {41, U';'}, {42, U'\\'}, {43, U','}, {44, U'/'}, {47, U'.'}, {50, U'`'},
};

// Character classes by the full Unicode tables of the C library's UTF-8 locale.
locale_t unicodeLocale() {
    static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return locale;
}

bool isLetter(char32_t c) {
    return unicodeLocale() ? ::iswalpha_l(wint_t(c), unicodeLocale()) : std::iswalpha(wint_t(c));
}
bool isUpper(char32_t c) {
    return unicodeLocale() ? ::iswupper_l(wint_t(c), unicodeLocale()) : std::iswupper(wint_t(c));
}
char32_t upperCased(char32_t c) {
    return char32_t(unicodeLocale() ? ::towupper_l(wint_t(c), unicodeLocale()) : std::towupper(wint_t(c)));
}

// Characters whose upper-case form is more than one character: they keep their form.
bool upperCaseExpands(char32_t c) {
    return c == 0xDF || c == 0x149 || c == 0x1F0 || c == 0x390 || c == 0x3B0 || c == 0x587 ||
           (c >= 0x1E96 && c <= 0x1E9A) || (c >= 0xFB00 && c <= 0xFB06) || (c >= 0xFB13 && c <= 0xFB17);
}

bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// General categories Cc and Cf.
bool isControl(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C ||
           c == 0x6DD || c == 0x70F || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
           c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

}  // namespace

bool HotKey::isUsableNameScalar(char32_t scalar) {
    return !isControl(scalar) && !isWhitespaceOrNewline(scalar) && !(scalar >= 0xF700 && scalar <= 0xF8FF);
}

std::optional<std::string> HotKey::layoutCharacter(std::int64_t keyCode, bool shifted) {
    if (keyCode < 0 || keyCode > 65535) return std::nullopt;
    const auto source = carbon::copyCurrentKeyboardLayoutInputSource();
    const carbon::KeyLayoutData* layout = source ? source->unicodeKeyLayoutData() : nullptr;
    if (layout == nullptr) return std::nullopt;
    char16_t output[4];
    std::size_t length = 0;
    std::uint32_t deadKeyState = 0;
    const carbon::OSStatus status =
        carbon::translateKey(*layout, static_cast<std::uint16_t>(keyCode), carbon::kUCKeyActionDisplay,
                             shifted ? carbon::kShiftKeyState : 0, carbon::keyboardType(),
                             carbon::kUCKeyTranslateNoDeadKeysMask, &deadKeyState, 4, &length, output);
    if (status != carbon::noErr || length == 0) return std::nullopt;
    const auto scalars = codePointsFromUtf16(std::u16string_view(output, length));
    if (!scalars || scalars->empty()) return std::nullopt;
    for (const char32_t scalar : *scalars) {
        if (!isUsableNameScalar(scalar)) return std::nullopt;
    }
    return utf8FromCodePoints(*scalars);
}

std::string HotKey::displayCased(const std::string& unshifted, const std::optional<std::string>& shifted) {
    const auto plain = codePointsFromUtf8(unshifted);
    if (!plain) return unshifted;
    if (shifted && *shifted != unshifted) {
        const auto upper = codePointsFromUtf8(*shifted);
        if (upper && plain->size() == 1 && upper->size() == 1 && isLetter((*plain)[0]) &&
            !isUpper((*plain)[0]) && isLetter((*upper)[0]) && isUpper((*upper)[0])) {
            return *shifted;
        }
    }
    std::u32string result;
    for (const char32_t c : *plain) {
        if (upperCaseExpands(c)) return unshifted;  // the upper-case form would have more characters
        result += upperCased(c);
    }
    return utf8FromCodePoints(result);
}

std::string HotKey::keyCharacter(std::int64_t keyCode) {
    for (const auto& special : kSpecialKeyNames) {
        if (std::int64_t(special.keyCode) == keyCode) return special.name;
    }
    if (const auto unshifted = layoutCharacter(keyCode, false))
        return displayCased(*unshifted, layoutCharacter(keyCode, true));
    return "?";
}

std::optional<swiftui::KeyEquivalent> HotKey::keyEquivalent(std::uint32_t keyCode) {
    for (const auto& entry : kKeyEquivalents) {
        if (entry.keyCode == keyCode) return swiftui::KeyEquivalent{entry.character};
    }
    switch (keyCode) {
        case 36:
            return swiftui::KeyEquivalent::returnKey();
        case 48:
            return swiftui::KeyEquivalent::tab();
        case 49:
            return swiftui::KeyEquivalent::space();
        case 51:
            return swiftui::KeyEquivalent::deleteKey();
        case 53:
            return swiftui::KeyEquivalent::escape();
        case 123:
            return swiftui::KeyEquivalent::leftArrow();
        case 124:
            return swiftui::KeyEquivalent::rightArrow();
        case 125:
            return swiftui::KeyEquivalent::downArrow();
        case 126:
            return swiftui::KeyEquivalent::upArrow();
        default:
            return std::nullopt;
    }
}
