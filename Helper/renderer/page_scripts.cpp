/*
 * Joins fixed JavaScript text with values into complete statements for the page to run. The script
 * builders add the single quotes themselves and pass each value through the one shared escaper, so
 * a value can end neither its literal nor its line. Nothing is kept between calls. The address
 * check stands apart: LaunchUrlScript does not call it, so a caller that wants script and data
 * addresses kept out has to ask first.
 */
#include "Helper/renderer/page_scripts.h"

#include <cctype>

namespace quolt::page_scripts {

std::string EscapeJavaScriptStringLiteral(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Only a size hint with some room for escapes: 80 bytes reserve 80 + 10 + 2 = 92, and the string
  // still grows when more is needed.
  out.reserve(value.size() + value.size() / 8 + 2);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    // U+2028 and U+2029 are the byte sequences E2 80 A8 and E2 80 A9. The length test keeps a
    // sequence cut off at the end from being read past it; such bytes, and others like E2 80 94,
    // are copied one by one.
    if (byte == 0xE2 && i + 2 < value.size() && static_cast<unsigned char>(value[i + 1]) == 0x80) {
      const auto last = static_cast<unsigned char>(value[i + 2]);
      if (last == 0xA8 || last == 0xA9) {
        out += last == 0xA8 ? "\\u2028" : "\\u2029";
        // Together with the loop's own step this passes all three bytes.
        i += 2;
        continue;
      }
    }
    switch (byte) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += static_cast<char>(byte);
        }
    }
  }
  return out;
}

std::string AuthenticationHandoffScript(std::string_view value) {
  return "quoltAPI.defaultEndpoint().performAuthenticationHandoff('" + EscapeJavaScriptStringLiteral(value) + "');";
}

std::string LaunchUrlScript(std::string_view url, std::string_view features) {
  return "window.open('" + EscapeJavaScriptStringLiteral(url) + "', '_blank', '" +
         EscapeJavaScriptStringLiteral(features) + "');";
}

std::string NavigationScript(std::string_view fragmentPrefix, std::string_view identifier) {
  std::string fragment(fragmentPrefix);
  fragment += identifier;
  return "window.location.assign(document.location.origin + document.location.pathname + '" +
         EscapeJavaScriptStringLiteral(fragment) + "');";
}

std::string CallbackDataForwarderScript(std::string_view callbackData, std::string_view fragmentData) {
  return "(function(q,h){if (typeof HandleCallbackData === 'function') {HandleCallbackData(q, h);} else "
         "{console.error('[ClientAppRenderer] HandleCallbackData is not defined; URL forward dropped.');}})('" +
         EscapeJavaScriptStringLiteral(callbackData) + "', '" + EscapeJavaScriptStringLiteral(fragmentData) + "');";
}

bool IsScriptOrDataUrl(std::string_view url) {
  std::string scheme;
  std::size_t i = 0;
  while (i < url.size() && static_cast<unsigned char>(url[i]) <= 0x20)
    ++i;
  for (; i < url.size() && url[i] != ':'; ++i) {
    const char c = url[i];
    if (c == '\t' || c == '\n' || c == '\r')
      continue;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The longest scheme looked for has ten letters, so a longer run cannot match and the scan may
    // stop early.
    if (scheme.size() > 16)
      return false;
  }
  // Without a colon there is no scheme; empty and relative addresses end here.
  if (i == url.size())
    return false;
  return scheme == "javascript" || scheme == "data";
}

}  // namespace quolt::page_scripts
