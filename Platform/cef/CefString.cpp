#include "Platform/cef/CefString.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <type_traits>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing it; an ill-formed sequence yields U+FFFD and one byte.
char32_t DecodeUtf8(std::string_view in, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(in[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t extra = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + extra >= in.size()) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += extra + 1;
  return cp;
}

// The length of the leading run of ASCII bytes or code units, which convert one to one.
template <class Char>
std::size_t AsciiPrefix(std::basic_string_view<Char> text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<std::make_unsigned_t<Char>>(text[i]) < 0x80)
    ++i;
  return i;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  // Most text (names, keys, requests) is ASCII: that run is widened in one pass.
  const std::size_t ascii = AsciiPrefix(utf8);
  std::u16string out(utf8.begin(), utf8.begin() + static_cast<std::ptrdiff_t>(ascii));
  if (ascii == utf8.size())
    return out;
  out.reserve(utf8.size());
  for (std::size_t i = ascii; i < utf8.size();) {
    const char32_t cp = DecodeUtf8(utf8, i);
    if (cp >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  const std::size_t ascii = AsciiPrefix(utf16);
  std::string out(utf16.begin(), utf16.begin() + static_cast<std::ptrdiff_t>(ascii));
  if (ascii == utf16.size())
    return out;
  out.reserve(utf16.size() + (utf16.size() - ascii) * 2);
  for (std::size_t i = ascii; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;  // a lone surrogate
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Past the common ASCII start, text of one side left over means at least one unit more on that side
// (an ill-formed byte still makes U+FFFD), so the lengths decide.
bool CefString::Equals(std::string_view utf8) const {
  const std::size_t common = std::min(text_.size(), utf8.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte >= 0x80)
      return text_ == Utf8ToUtf16(utf8);
    if (text_[i] != byte)
      return false;
  }
  return text_.size() == utf8.size();
}

bool CefString::Equals(const char* utf8) const {
  if (!utf8)
    return text_.empty();
  std::size_t i = 0;
  for (; utf8[i] != '\0'; ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte >= 0x80)
      return Equals(std::string_view(utf8));
    if (i == text_.size() || text_[i] != byte)
      return false;
  }
  return i == text_.size();
}

void CefString::FromString(std::string_view utf8) {
  text_ = Utf8ToUtf16(utf8);
}

std::string CefString::ToString() const {
  return Utf16ToUtf8(text_);
}

std::ostream& operator<<(std::ostream& out, const CefString& text) {
  return out << text.ToString();
}
