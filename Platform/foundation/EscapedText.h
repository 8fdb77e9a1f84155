// Text from outside made safe to show on a terminal, in a menu or in a line of a log: control characters
// cannot clear a screen, move the cursor or start a line that was never written, and no hidden mark can
// turn the text around or break it, so what is shown is what was sent. The one escaping of the tree:
// every text that a peer, a file or a page chose goes through it on its way to a log or a terminal.
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// `text` with every control character written as an escape and a backslash as "\\": C0 and DEL as
// "\xNN"; C1 (U+0080...U+009F), the bidirectional marks, embeddings, overrides and isolates (U+061C,
// U+200E, U+200F, U+202A...U+202E, U+2066...U+2069) and the line and paragraph separators (U+2028,
// U+2029) as "\uNNNN". Text that is not UTF-8 has each of its bytes above 0x7F that does not start a valid
// sequence written as "\xNN" too.
std::string escapeControlCharacters(std::string_view text);
// The same escaped text appended to `out`, for a caller that reuses its buffer.
void appendEscapedControlCharacters(std::string& out, std::string_view text);

}  // namespace platform
