#include "Helper/common/window_property_name_parser.h"

#include <cctype>
#include <string_view>

namespace quolt {

namespace {

constexpr std::string_view kGet = "get";
constexpr std::string_view kSet = "set";
constexpr std::string_view kChangedCallback = "ChangedCallback";

// The text with its first byte upper- or lower-cased by the C library.
std::string WithFirstByte(std::string text, bool upper) {
  if (!text.empty()) {
    const int byte = static_cast<unsigned char>(text[0]);
    text[0] = static_cast<char>(upper ? std::toupper(byte) : std::tolower(byte));
  }
  return text;
}

bool HasAccessorPrefix(const std::string& name, std::string_view prefix) {
  return name.size() > prefix.size() && name.starts_with(prefix);
}

}  // namespace

std::string WindowPropertyNameParser::GenerateGetterName(const std::string& property) {
  return property.empty() ? std::string() : std::string(kGet) + WithFirstByte(property, true);
}

std::string WindowPropertyNameParser::GenerateSetterName(const std::string& property) {
  return property.empty() ? std::string() : std::string(kSet) + WithFirstByte(property, true);
}

std::string WindowPropertyNameParser::GenerateCallbackSetterName(const std::string& property) {
  return GenerateSetterName(property) + std::string(kChangedCallback);
}

bool WindowPropertyNameParser::IsGetterFunction(const std::string& name) {
  return HasAccessorPrefix(name, kGet);
}

bool WindowPropertyNameParser::IsSetterFunction(const std::string& name) {
  return HasAccessorPrefix(name, kSet) && name.find(kChangedCallback) == std::string::npos;
}

bool WindowPropertyNameParser::IsCallbackSetterFunction(const std::string& name) {
  return name.starts_with(kSet) && name.find(kChangedCallback) != std::string::npos;
}

std::string WindowPropertyNameParser::ExtractPropertyNameFromGetter(const std::string& name) {
  if (!HasAccessorPrefix(name, kGet))
    return {};
  return WithFirstByte(name.substr(kGet.size()), false);
}

std::string WindowPropertyNameParser::ExtractPropertyNameFromSetter(const std::string& name) {
  if (!HasAccessorPrefix(name, kSet))
    return {};
  std::string rest = name.substr(kSet.size());
  if (rest.size() > kChangedCallback.size() && rest.ends_with(kChangedCallback)) {
    rest.resize(rest.size() - kChangedCallback.size());
  }
  return WithFirstByte(std::move(rest), false);
}

}  // namespace quolt
