// URLScrubber: replaces every web address in a text ("http" or "https", "://", an optional bracketed host,
// then everything up to white space, a quote, "<", ">", ")", "]" or "}", not ending in ".", "," or ";")
// with "<url>", left to right without overlaps. Matching is case-sensitive.
// Threading: any thread; the pattern is made once.
#pragma once

#include <regex>
#include <string>

namespace URLScrubber {

const std::regex& urlPattern();
std::string scrubbed(const std::string& text);

}  // namespace URLScrubber
