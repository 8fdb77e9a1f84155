// CefString: the browser layer's text, held as UTF-16 and convertible to and from UTF-8.
// Threading: a plain value type; one instance is used by one thread at a time.
#pragma once

#include <compare>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

class CefString {
 public:
  CefString() = default;
  CefString(const char* utf8) { FromString(utf8 ? std::string_view(utf8) : std::string_view()); }
  CefString(const std::string& utf8) { FromString(utf8); }
  CefString(std::string_view utf8) { FromString(utf8); }
  CefString(const char16_t* utf16) : text_(utf16 ? utf16 : u"") {}
  CefString(std::u16string utf16) : text_(std::move(utf16)) {}
  CefString(const char16_t* utf16, std::size_t length) : text_(utf16, length) {}

  // Replaces the text with the UTF-8 text given; ill-formed sequences become U+FFFD.
  void FromString(std::string_view utf8);
  [[nodiscard]] std::string ToString() const;  // as UTF-8
  [[nodiscard]] const std::u16string& ToString16() const { return text_; }
  operator std::string() const { return ToString(); }

  [[nodiscard]] const char16_t* c_str() const { return text_.c_str(); }
  [[nodiscard]] std::size_t length() const { return text_.length(); }
  [[nodiscard]] std::size_t size() const { return text_.size(); }
  [[nodiscard]] bool empty() const { return text_.empty(); }
  void clear() { text_.clear(); }

  // Whether the text is the UTF-8 text given, without converting either while that is ASCII: an
  // ASCII byte is one unit, so the first difference there settles it.
  [[nodiscard]] bool Equals(std::string_view utf8) const;
  // The same for a NUL-terminated text (a name of a table), read once and not measured first.
  [[nodiscard]] bool Equals(const char* utf8) const;

  friend bool operator==(const CefString& a, const CefString& b) = default;
  friend std::strong_ordering operator<=>(const CefString& a, const CefString& b) { return a.text_ <=> b.text_; }

 private:
  std::u16string text_;
};

// Conversions between UTF-8 and UTF-16 used by CefString and the value layer.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

std::ostream& operator<<(std::ostream& out, const CefString& text);
