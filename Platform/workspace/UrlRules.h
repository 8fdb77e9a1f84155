// UrlRules: which texts the workspace opens and how a scheme is named. A URL is at most kMaxUrlBytes, holds
// no control characters and starts with a scheme of letters, digits, "+", "-" and "." that starts with a
// letter (at most 64 characters); schemes are compared in lower case.
// Threading: plain functions, any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::workspace {

inline constexpr std::size_t kMaxUrlBytes = 16 * 1024;

// The scheme of `url` in lower case, or absent when the text is no URL this stand-in opens.
std::optional<std::string> schemeOf(std::string_view url);

// Whether `scheme` is a scheme a handler may be registered or a receiver may listen for (any case).
bool validScheme(std::string_view scheme);
// `scheme` in lower case, the form it is stored and listened for in.
std::string loweredScheme(std::string_view scheme);

}  // namespace platform::workspace
