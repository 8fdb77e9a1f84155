// Text helpers: escaping a text for a JavaScript string literal, reading a four-character code, and the
// lower-casing of texts that does not depend on the locale.
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Backslash, apostrophe, double quote, line feed, carriage return and tab preceded by a backslash (the
// last three as \n, \r, \t); every other character unchanged.
std::string javaScriptEscaped(std::string_view text);

// The four UTF-8 bytes of `text` as one number, the first byte most significant; absent for any other
// number of bytes.
std::optional<std::uint32_t> fourCharCode(std::string_view text);

// `text` lower-cased without regard to the locale: ASCII and the Latin, Greek and Cyrillic letters of the
// Basic Multilingual Plane's first blocks (Latin-1, Latin Extended-A, Greek, Cyrillic). Other characters
// and invalid UTF-8 bytes pass through.
std::string unicodeLowercased(std::string_view text);
