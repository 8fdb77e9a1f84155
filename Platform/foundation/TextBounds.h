// Bounds on texts that come from outside and go into lines, breadcrumbs and reports: a text past its bound
// keeps its beginning (cut between UTF-8 sequences, never inside one) and says how much was left out.
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// `text` when it has at most `maximumBytes` bytes; else its first bytes (at most `maximumBytes`, not
// splitting a UTF-8 sequence) followed by "… (N more bytes)", N the number of bytes left out.
std::string shortenedText(std::string_view text, std::size_t maximumBytes);

// A line of a log: `text` when it has at most `maximumBytes` bytes; else its first bytes followed by
// "… [cut: N more bytes]", N the number of bytes left out, the whole at most `maximumBytes` bytes (a bound
// too small for the note gives the cut text alone).
std::string boundedLine(std::string_view text, std::size_t maximumBytes);

}  // namespace platform
