// Text helpers: escaping a text for a JavaScript string literal, reading a four-character code, the
// lower-casing of texts that does not depend on the locale, and conversions between UTF-8, UTF-16 and code
// points.
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The code points of UTF-16 text; absent when it holds a lone surrogate.
std::optional<std::u32string> codePointsFromUtf16(std::u16string_view text);
// The code points of UTF-8 text; absent when it is not valid UTF-8.
std::optional<std::u32string> codePointsFromUtf8(std::string_view text);
// Code points as UTF-8 (surrogates and values past U+10FFFF as U+FFFD).
std::string utf8FromCodePoints(std::u32string_view codePoints);
