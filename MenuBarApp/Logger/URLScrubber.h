// URLScrubber: replaces every address in a text with "<url>", left to right without overlaps. An address is
// a scheme (a letter, then letters, digits, "+", "-" or "."; any scheme, any letter case, so "wss" and
// "HTTPS" addresses go as well as "http" ones), "://", an optional bracketed host (no "]" or white space
// inside), then a run of characters that are not white space, a quote, "<", ">", ")", "]" or "}", not
// ending in ".", "," or ";" (those stay in the text). The scheme starts at the first letter of the run of
// scheme characters before "://".
// One pass over the text (no backtracking, no recursion): time and stack do not grow with an address's
// length beyond the linear.
// Threading: pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace URLScrubber {

std::string scrubbed(std::string_view text);

}  // namespace URLScrubber
