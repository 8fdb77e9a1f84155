// Page and browser text placed into a log line: control characters and the backslash are written
// as escapes, so a text can neither end a log line early nor pass itself off as another line.
// Threading: a pure function, any thread.
#pragma once

#include <string>
#include <string_view>

namespace quolt {

// Backslash as "\\"; line feed, carriage return and tab as "\n", "\r", "\t"; every other byte
// below 0x20 and 0x7F as "\x" and two lower-case hexadecimal digits. Other bytes are copied.
std::string EscapeForLog(std::string_view text);

}  // namespace quolt
