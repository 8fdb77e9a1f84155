#include "Common/HotKey/HotKey.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "Common/HotKey/HotKeyCodingError.h"

const HotKey& HotKey::commandOptionShiftR() {
    static const HotKey preset{0x0B00, 15, "Cmd-Option-Shift-R", "⌘⌥⇧R"};
    return preset;
}
const HotKey& HotKey::commandShiftTwo() {
    static const HotKey preset{0x0300, 19, "Cmd-Shift-2", "⌘⇧2"};
    return preset;
}
const HotKey& HotKey::commandShiftSix() {
    static const HotKey preset{0x0300, 22, "Cmd-Shift-6", "⌘⇧6"};
    return preset;
}
const HotKey& HotKey::commandShiftSeven() {
    static const HotKey preset{0x0300, 26, "Cmd-Shift-7", "⌘⇧7"};
    return preset;
}
const HotKey& HotKey::commandShiftEight() {
    static const HotKey preset{0x0300, 28, "Cmd-Shift-8", "⌘⇧8"};
    return preset;
}
const HotKey& HotKey::commandShiftNine() {
    static const HotKey preset{0x0300, 25, "Cmd-Shift-9", "⌘⇧9"};
    return preset;
}
const HotKey& HotKey::controlCommandL() {
    static const HotKey preset{0x1100, 37, "Ctrl-Cmd-L", "⌃⌘L"};
    return preset;
}
const HotKey& HotKey::controlCommandA() {
    static const HotKey preset{0x1100, 0, "Ctrl-Cmd-A", "⌃⌘A"};
    return preset;
}
const HotKey& HotKey::controlCommandN() {
    static const HotKey preset{0x1100, 45, "Ctrl-Cmd-N", "⌃⌘N"};
    return preset;
}
const HotKey& HotKey::controlCommandF() {
    static const HotKey preset{0x1100, 3, "Ctrl-Cmd-F", "⌃⌘F"};
    return preset;
}
const HotKey& HotKey::controlCommandP() {
    static const HotKey preset{0x1100, 35, "Ctrl-Cmd-P", "⌃⌘P"};
    return preset;
}

namespace {

std::uint32_t readCode(const nlohmann::json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end())
        throw HotKeyCodingError(HotKeyCodingError::Case::keyNotFound, std::string(key) + ": missing");
    if (!found->is_number()) {
        throw HotKeyCodingError(HotKeyCodingError::Case::typeMismatch,
                                std::string(key) + ": expected a number");
    }
    const double value = found->get<double>();
    if (value != std::trunc(value) || value < 0 ||
        value > double(std::numeric_limits<std::uint32_t>::max())) {
        throw HotKeyCodingError(HotKeyCodingError::Case::valueOutOfRange,
                                std::string(key) + ": expected a whole number in 0...4294967295");
    }
    return found->is_number_unsigned() ? static_cast<std::uint32_t>(found->get<std::uint64_t>())
                                       : static_cast<std::uint32_t>(value);
}

std::string readText(const nlohmann::json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end())
        throw HotKeyCodingError(HotKeyCodingError::Case::keyNotFound, std::string(key) + ": missing");
    if (!found->is_string()) {
        throw HotKeyCodingError(HotKeyCodingError::Case::typeMismatch,
                                std::string(key) + ": expected a text");
    }
    return found->get<std::string>();
}

}  // namespace

std::string HotKey::description() const {
    return "modifiers: " + std::to_string(modifiers) + ", keyCode: " + std::to_string(keyCode);
}

std::vector<std::string> HotKey::modifierNames() const {
    std::vector<std::string> names;
    if (modifiers & controlModifier) names.emplace_back("control");
    if (modifiers & optionModifier) names.emplace_back("option");
    if (modifiers & shiftModifier) names.emplace_back("shift");
    if (modifiers & commandModifier) names.emplace_back("command");
    return names;
}

std::optional<swiftui::KeyboardShortcut> HotKey::shortcut() const {
    const auto key = keyEquivalent(keyCode);
    if (!key) return std::nullopt;
    swiftui::EventModifiers eventModifiers;
    if (modifiers & commandModifier) eventModifiers.rawValue |= swiftui::EventModifiers::command;
    if (modifiers & shiftModifier) eventModifiers.rawValue |= swiftui::EventModifiers::shift;
    if (modifiers & optionModifier) eventModifiers.rawValue |= swiftui::EventModifiers::option;
    if (modifiers & controlModifier) eventModifiers.rawValue |= swiftui::EventModifiers::control;
    return swiftui::KeyboardShortcut{*key, eventModifiers};
}

nlohmann::json HotKey::toJson() const {
    return {{"modifiers", modifiers},
            {"keyCode", keyCode},
            {"userFriendlyDescription", userFriendlyDescription},
            {"keyComboDescription", keyComboDescription}};
}

HotKey HotKey::fromJson(const nlohmann::json& json) {
    if (!json.is_object())
        throw HotKeyCodingError(HotKeyCodingError::Case::typeMismatch, "expected an object");
    return HotKey{readCode(json, "modifiers"), readCode(json, "keyCode"),
                  readText(json, "userFriendlyDescription"), readText(json, "keyComboDescription")};
}
