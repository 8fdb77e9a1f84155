// The origin of a frame's address, as the check of which frames get the page interfaces reads it.
// Only canonical http and https addresses have one here; anything a browser might read otherwise
// (a backslash, a blank or control character, a non-ASCII byte, user information, percent-encoding
// or another unusual byte in the host, a port that is not plain digits) has none, so the check
// fails closed.
// Threading: a pure function, any thread.
#pragma once

#include <string>
#include <string_view>

namespace client {

// "scheme://host[:port]" in lower case, the scheme's default port left out; empty for an address
// whose origin is opaque (about:, data:, file: ...) or that is not canonical.
std::string FrameOrigin(std::string_view url);

}  // namespace client
