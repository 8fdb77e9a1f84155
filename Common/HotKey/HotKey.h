// HotKey: one system-wide key combination as it is stored, shown and registered: a Carbon modifier mask, a
// Carbon virtual key code and two ready-made display texts (a word form such as "Cmd-Shift-2" and a symbol
// form such as "⌘⇧2"). Two hot keys are equal, and hash alike, when mask and key code are equal; the texts
// play no part. Also the key names: the display name of a key code (a fixed table of special keys, else the
// character the current keyboard layout produces) and the menu key equivalent of a key code.
// The JSON form is an object with "modifiers", "keyCode" (whole numbers in 0...4294967295; a boolean or a
// fraction is no key code), "userFriendlyDescription" and "keyComboDescription" (texts); all four are
// required and other keys are ignored.
// Threading: an immutable value, copied between threads. keyCharacter() and what uses it (keyName) read the
// keyboard layout and belong on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Platform/swiftui/KeyboardShortcut.h"

struct HotKey {
    class GlobalManager;

    static constexpr std::uint32_t commandModifier = 0x0100;
    static constexpr std::uint32_t shiftModifier = 0x0200;
    static constexpr std::uint32_t optionModifier = 0x0800;
    static constexpr std::uint32_t controlModifier = 0x1000;

    std::uint32_t modifiers = 0;
    std::uint32_t keyCode = 0;
    std::string userFriendlyDescription;
    std::string keyComboDescription;

    // The presets, with texts of their own (made on first use, so they may be read at any time).
    static const HotKey& commandOptionShiftR();
    static const HotKey& commandShiftTwo();
    static const HotKey& commandShiftSix();
    static const HotKey& commandShiftSeven();
    static const HotKey& commandShiftEight();
    static const HotKey& commandShiftNine();
    static const HotKey& controlCommandL();
    static const HotKey& controlCommandA();
    static const HotKey& controlCommandN();
    static const HotKey& controlCommandF();
    static const HotKey& controlCommandP();

    bool operator==(const HotKey& other) const {
        return modifiers == other.modifiers && keyCode == other.keyCode;
    }

    // "modifiers: 768, keyCode: 19".
    std::string description() const;
    std::string keyName() const { return keyCharacter(keyCode); }
    // "control", "option", "shift", "command" for the bits present, in this order.
    std::vector<std::string> modifierNames() const;
    // The combination as a menu shortcut; absent when the key has no key equivalent.
    std::optional<swiftui::KeyboardShortcut> shortcut() const;

    nlohmann::json toJson() const;
    // Throws HotKeyCodingError for a missing key or a value of the wrong type or range.
    static HotKey fromJson(const nlohmann::json& json);

    // The display name of a key, never empty: a fixed name for special keys, else the layout's character,
    // else "?".
    static std::string keyCharacter(std::int64_t keyCode);
    // The key equivalent of a key position on the ANSI keyboard; absent for every other key.
    static std::optional<swiftui::KeyEquivalent> keyEquivalent(std::uint32_t keyCode);
    // The text the current layout produces for the key, unshifted or shifted; absent when there is none or
    // it is unusable as a name.
    static std::optional<std::string> layoutCharacter(std::int64_t keyCode, bool shifted);
    // The name to show for a key from its unshifted and shifted texts.
    static std::string displayCased(const std::string& unshifted, const std::optional<std::string>& shifted);
    // False for control characters, white space and line ends, and the function-key range U+F700...U+F8FF.
    static bool isUsableNameScalar(char32_t scalar);
};

template <>
struct std::hash<HotKey> {
    std::size_t operator()(const HotKey& hotKey) const noexcept {
        return std::hash<std::uint64_t>()((std::uint64_t(hotKey.modifiers) << 32) | hotKey.keyCode);
    }
};
