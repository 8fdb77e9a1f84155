// Debug texts in the platform's style: a text as a quoted, escaped literal. Used by error renderings and
// by the debug form of property-list values.
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `"` + text + `"` where a double quote and a backslash are preceded by a backslash; line feed, carriage
// return, tab and NUL appear as \n, \r, \t and \0; other control characters as \u{hex} (lower case).
// Invalid UTF-8 bytes are shown as \u{fffd}.
std::string quotedLiteral(std::string_view text);

}  // namespace platform
