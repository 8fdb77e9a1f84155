// Text from outside made safe to show on a terminal, in a menu or in a line of a log: control characters
// cannot clear a screen, move the cursor or start a line that was never written.
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` with every control character (C0, DEL, C1) written as "\xNN" (C1 as "\u00NN") and a backslash
// as "\\"; text that is not UTF-8 has each of its bytes above 0x7F that does not start a valid sequence
// written as "\xNN" too.
std::string escapeControlCharacters(std::string_view text);

}  // namespace platform
