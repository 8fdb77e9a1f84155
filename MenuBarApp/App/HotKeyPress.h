// HotKeyPress: a key combination written in words ("cmd+shift+2", "ctrl+cmd+L"; modifiers ctrl/control,
// opt/option/alt, shift, cmd/command in any order, then one key: a character of the US layout or a name
// such as return, space, up) turned into the hot key's Carbon modifiers and key code, and pressed as the
// event manager would deliver it. The control socket's "press" request uses it.
// Threading: parse on any thread; press on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace HotKeyPress {

struct Combination {
    std::uint32_t modifiers = 0;  // Carbon modifier mask
    std::uint32_t keyCode = 0;    // Carbon virtual key code
    bool operator==(const Combination&) const = default;
};

// Absent when a word is no modifier or the key is unknown.
std::optional<Combination> parse(std::string_view text);

// Presses the combination; the reply text says whether a registered hot key took it. Throws
// std::invalid_argument for an unreadable combination.
std::string press(const std::string& text);

}  // namespace HotKeyPress
