// Page and browser text placed into a log line: control characters and the backslash are written
// as escapes, so a text can neither end a log line early nor pass itself off as another line.
// Threading: EscapeForLog is a pure function; LogPageException runs on the renderer main thread.
#pragma once

#include <string>
#include <string_view>

#include "Platform/cef/CefV8.h"

namespace quolt {

// Backslash as "\\"; line feed, carriage return and tab as "\n", "\r", "\t"; every other byte
// below 0x20 and 0x7F as "\x" and two lower-case hexadecimal digits. Other bytes are copied.
std::string EscapeForLog(std::string_view text);

// Logs (escaped) and clears the exception a page function kept from its last call; false when it
// kept none.
bool LogPageException(const CefRefPtr<CefV8Value>& function);

}  // namespace quolt
