// Percent-encoding of URL pieces: the character sets that each piece of a URL may hold unencoded, adding
// and removing percent-encoding, and the UTF-8 check both rely on.
// Threading: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The characters allowed unencoded in each piece of a URL (besides them, everything is encoded).
//   user, password: unreserved and sub-delimiters     host: those and ":[]"
//   path: unreserved, sub-delimiters but ";", and ":@/"   query, fragment: unreserved, sub-delimiters, ":@/?"
//   queryItemName: query without "&=+"   queryItemValue: query without "&+"
enum class UrlCharacterSet { user, password, host, path, query, fragment, queryItemName, queryItemValue };

bool isAllowedInUrl(UrlCharacterSet set, unsigned char c);

// Encodes every byte outside `set` as %XX (upper-case hex). Absent when `text` is not valid UTF-8.
std::optional<std::string> addingPercentEncoding(std::string_view text, UrlCharacterSet set);

// Decodes every %XX. Absent when an escape is malformed or the result is not valid UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);
// The same for a piece of a URL that may be absent: absent when it is absent or does not decode.
std::optional<std::string> decodedPiece(const std::optional<std::string>& piece);

// True when `text` holds a well-formed escape ("%" and two hexadecimal digits) at `at`.
bool isPercentEscape(std::string_view text, std::size_t at);

bool isValidUtf8(std::string_view text);

}  // namespace platform
