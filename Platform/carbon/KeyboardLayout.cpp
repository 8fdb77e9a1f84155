#include "Platform/carbon/KeyboardLayout.h"

#include <algorithm>
#include <mutex>
#include <tuple>

namespace carbon {
namespace {

KeyLayoutData usLayoutData() {
    KeyLayoutData data;
    auto put = [&](std::uint16_t code, std::u16string plain, std::u16string shifted) {
        data.keys[code] = {std::move(plain), std::move(shifted)};
    };
    const std::pair<std::uint16_t, char16_t> letters[] = {
        {0, u'a'},  {1, u's'},  {2, u'd'},  {3, u'f'},  {4, u'h'},  {5, u'g'},  {6, u'z'},
        {7, u'x'},  {8, u'c'},  {9, u'v'},  {11, u'b'}, {12, u'q'}, {13, u'w'}, {14, u'e'},
        {15, u'r'}, {16, u'y'}, {17, u't'}, {31, u'o'}, {32, u'u'}, {34, u'i'}, {35, u'p'},
        {37, u'l'}, {38, u'j'}, {40, u'k'}, {45, u'n'}, {46, u'm'},
    };
    for (const auto& [code, letter] : letters) put(code, {letter}, {char16_t(letter - u'a' + u'A')});
    const std::tuple<std::uint16_t, char16_t, char16_t> symbols[] = {
        {18, u'1', u'!'}, {19, u'2', u'@'},  {20, u'3', u'#'}, {21, u'4', u'$'}, {22, u'6', u'^'},
        {23, u'5', u'%'}, {24, u'=', u'+'},  {25, u'9', u'('}, {26, u'7', u'&'}, {27, u'-', u'_'},
        {28, u'8', u'*'}, {29, u'0', u')'},  {30, u']', u'}'}, {33, u'[', u'{'}, {39, u'\'', u'"'},
        {41, u';', u':'}, {42, u'\\', u'|'}, {43, u',', u'<'}, {44, u'/', u'?'}, {47, u'.', u'>'},
        {50, u'`', u'~'}, {65, u'.', u'.'},  {67, u'*', u'*'}, {69, u'+', u'+'}, {75, u'/', u'/'},
        {78, u'-', u'-'}, {81, u'=', u'='},
    };
    for (const auto& [code, plain, shifted] : symbols) put(code, {plain}, {shifted});
    const std::uint16_t keypadDigits[] = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
    for (int digit = 0; digit < 10; ++digit)
        put(keypadDigits[digit], {char16_t(u'0' + digit)}, {char16_t(u'0' + digit)});
    // Keys that produce control characters or the platform's function-key code points.
    const std::pair<std::uint16_t, char16_t> controls[] = {
        {36, 0x0D},  {48, 0x09},  {49, 0x20},  {51, 0x08},  {53, 0x1B},  {71, 0x1B},
        {76, 0x03},  {114, 0x05}, {115, 0x01}, {116, 0x0B}, {117, 0x7F}, {119, 0x04},
        {121, 0x0C}, {123, 0x1C}, {124, 0x1D}, {125, 0x1F}, {126, 0x1E},
    };
    for (const auto& [code, unit] : controls) put(code, {unit}, {unit});
    const std::pair<std::uint16_t, int> functionKeys[] = {
        {122, 1},  {120, 2},  {99, 3},   {118, 4},  {96, 5},   {97, 6},   {98, 7},
        {100, 8},  {101, 9},  {109, 10}, {103, 11}, {111, 12}, {105, 13}, {107, 14},
        {113, 15}, {106, 16}, {64, 17},  {79, 18},  {80, 19},  {90, 20},
    };
    for (const auto& [code, number] : functionKeys) {
        const char16_t unit = char16_t(0xF703 + number);  // F1 is U+F704
        put(code, {unit}, {unit});
    }
    return data;
}

struct CurrentLayout {
    std::mutex mutex;
    std::shared_ptr<const InputSource> source = InputSource::usLayout();
};

CurrentLayout& current() {
    static CurrentLayout* layout = new CurrentLayout();
    return *layout;
}

}  // namespace

std::shared_ptr<const InputSource> InputSource::usLayout() {
    static const auto us = std::make_shared<const InputSource>("com.apple.keylayout.US", usLayoutData());
    return us;
}

std::shared_ptr<const InputSource> copyCurrentKeyboardLayoutInputSource() {
    std::lock_guard lock(current().mutex);
    return current().source;
}

std::shared_ptr<const InputSource> setCurrentKeyboardLayoutInputSource(
    std::shared_ptr<const InputSource> source) {
    std::lock_guard lock(current().mutex);
    std::swap(current().source, source);
    return source;
}

std::uint32_t keyboardType() {
    return 40;
}  // an ANSI keyboard

OSStatus translateKey(const KeyLayoutData& layout, std::uint16_t keyCode, std::uint16_t keyAction,
                      std::uint32_t modifierKeyState, std::uint32_t /*keyboardType*/,
                      std::uint32_t /*options*/, std::uint32_t* deadKeyState, std::size_t maxLength,
                      std::size_t* actualLength, char16_t* output) {
    if (actualLength) *actualLength = 0;
    if (keyAction != kUCKeyActionDisplay || output == nullptr) return paramErr;
    if (deadKeyState) *deadKeyState = 0;
    const auto found = layout.keys.find(keyCode);
    if (found == layout.keys.end()) return noErr;  // a key without output gives no text
    const std::u16string& text =
        (modifierKeyState & kShiftKeyState) ? found->second.shifted : found->second.plain;
    if (text.size() > maxLength) return kUCOutputBufferTooSmall;
    std::copy(text.begin(), text.end(), output);
    if (actualLength) *actualLength = text.size();
    return noErr;
}

}  // namespace carbon
