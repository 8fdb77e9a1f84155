// Page and browser text placed into a log line: control characters, the marks that turn or break a line
// and the backslash are written as escapes, so a text can neither end a log line early nor pass itself off
// as another line. The helper's name for the tree's one escaping (platform::escapeControlCharacters).
// Threading: a pure function, any thread.
#pragma once

#include <string>
#include <string_view>

namespace quolt {

// Backslash as "\\"; C0 controls and DEL as "\x" and two upper-case hexadecimal digits; C1 controls,
// bidirectional controls and the line and paragraph separators as "\u" and four; bytes that are not UTF-8
// as "\x" too. Other text is copied.
std::string EscapeForLog(std::string_view text);

}  // namespace quolt
