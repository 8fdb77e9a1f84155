#include "Helper/common/log_text.h"

#include "Platform/foundation/EscapedText.h"

namespace quolt {

std::string EscapeForLog(std::string_view text) {
  return platform::escapeControlCharacters(text);
}

}  // namespace quolt
