// KeyboardShortcut: a menu item's key equivalent as the platform's user-interface layer describes it: one key
// (a character, or a named key such as return or an arrow, carried as its character) and a set of event
// modifiers.
// Threading: plain values.
#pragma once

#include <cstdint>

namespace swiftui {

struct KeyEquivalent {
    char32_t character = 0;

    static constexpr KeyEquivalent returnKey() { return {U'\r'}; }
    static constexpr KeyEquivalent tab() { return {U'\t'}; }
    static constexpr KeyEquivalent space() { return {U' '}; }
    static constexpr KeyEquivalent deleteKey() { return {U'\x7F'}; }
    static constexpr KeyEquivalent escape() { return {U'\x1B'}; }
    static constexpr KeyEquivalent upArrow() { return {U'\xF700'}; }
    static constexpr KeyEquivalent downArrow() { return {U'\xF701'}; }
    static constexpr KeyEquivalent leftArrow() { return {U'\xF702'}; }
    static constexpr KeyEquivalent rightArrow() { return {U'\xF703'}; }

    bool operator==(const KeyEquivalent&) const = default;
};

struct EventModifiers {
    static constexpr std::uint32_t shift = 1u << 1;
    static constexpr std::uint32_t control = 1u << 2;
    static constexpr std::uint32_t option = 1u << 3;
    static constexpr std::uint32_t command = 1u << 4;
    std::uint32_t rawValue = 0;

    bool contains(std::uint32_t flags) const { return (rawValue & flags) == flags; }
    bool operator==(const EventModifiers&) const = default;
};

struct KeyboardShortcut {
    KeyEquivalent key;
    EventModifiers modifiers;
    bool operator==(const KeyboardShortcut&) const = default;
};

}  // namespace swiftui
