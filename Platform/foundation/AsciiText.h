// ASCII letter case: the one lower-casing of the project for names that are ASCII by nature (URL schemes,
// filename extensions, keywords). Bytes other than A-Z, UTF-8 sequences among them, pass unchanged, so the
// result does not depend on the C library's locale.
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline std::string asciiLowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

}  // namespace platform
