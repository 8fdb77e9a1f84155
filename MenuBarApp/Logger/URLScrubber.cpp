// GCC 12 warns, wrongly, about std::function members inside <regex>'s automaton when optimising with the
// sanitizers; the warning concerns the library's code, not this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "MenuBarApp/Logger/URLScrubber.h"

namespace URLScrubber {

const std::regex& urlPattern() {
    static const std::regex pattern(R"(https?://(?:\[[^\]\s]*\])?[^\s"'<>)\]}]*[^\s"'<>)\]}.,;])",
                                    std::regex::ECMAScript | std::regex::optimize);
    return pattern;
}

std::string scrubbed(const std::string& text) {
    if (text.find("http") == std::string::npos) return text;
    return std::regex_replace(text, urlPattern(), "<url>");
}

}  // namespace URLScrubber
