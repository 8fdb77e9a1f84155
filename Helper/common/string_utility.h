// Byte-wise case folding of UTF-8 text as the C library does it. Threading: stateless, any thread.
#pragma once

#include <string>

namespace client {

// A copy in which every byte went through the C library's tolower.
std::string ToLower(const std::string& text);

}  // namespace client
