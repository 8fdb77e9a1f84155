#include "Helper/common/string_utility.h"

#include <cctype>

namespace client {

std::string ToLower(const std::string& text) {
  std::string lowered = text;
  for (char& c : lowered)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

}  // namespace client
