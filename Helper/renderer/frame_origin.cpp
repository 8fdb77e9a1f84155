#include "Helper/renderer/frame_origin.h"

#include <algorithm>
#include <cstdint>

namespace client {

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A byte that a browser skips, rewrites or reads as a separator in an http(s) address: blanks and
// control characters, non-ASCII bytes and the backslash.
bool IsUnusual(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte >= 0x7F || c == '\\';
}

// Dotted-decimal IPv4 in its canonical spelling: four numbers 0 to 255 without leading zeros.
bool IsCanonicalIPv4(std::string_view host) {
  int parts = 0;
  std::size_t at = 0;
  while (at <= host.size()) {
    const std::size_t end = std::min(host.find('.', at), host.size());
    const std::string_view part = host.substr(at, end - at);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') ||
        !std::all_of(part.begin(), part.end(), IsDigit)) {
      return false;
    }
    int value = 0;
    for (char c : part)
      value = value * 10 + (c - '0');
    if (value > 255 || ++parts > 4)
      return false;
    at = end + 1;
  }
  return parts == 4;
}

// A lower-case host: a domain of letters, digits, hyphens and dots whose last label does not read
// as a number (a browser would parse it as an IPv4 address), or a canonical IPv4 address.
bool IsCanonicalHost(std::string_view host) {
  if (host.empty() || host.size() > 253)
    return false;
  const auto domainByte = [](char c) { return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '.'; };
  if (!std::all_of(host.begin(), host.end(), domainByte))
    return false;
  std::string_view last = host;
  if (last.back() == '.')
    last.remove_suffix(1);
  last = last.substr(last.rfind('.') == std::string_view::npos ? 0 : last.rfind('.') + 1);
  if (last.empty() || IsDigit(last[0]))
    return IsCanonicalIPv4(host);
  return true;
}

// Plain digits without a leading zero, 1 to 65535.
bool IsCanonicalPort(std::string_view port) {
  if (port.empty() || port.size() > 5 || port[0] == '0' || !std::all_of(port.begin(), port.end(), IsDigit))
    return false;
  std::uint32_t value = 0;
  for (char c : port)
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  return value <= 65535;
}

}  // namespace

std::string FrameOrigin(std::string_view url) {
  if (std::any_of(url.begin(), url.end(), IsUnusual))
    return {};
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos)
    return {};
  std::string scheme(url.substr(0, schemeEnd));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), Lower);
  const char* defaultPort = scheme == "https" ? "443" : scheme == "http" ? "80" : nullptr;
  if (!defaultPort)
    return {};
  const std::size_t authorityStart = schemeEnd + 3;
  const std::size_t authorityEnd = std::min(url.find_first_of("/?#", authorityStart), url.size());
  std::string authority(url.substr(authorityStart, authorityEnd - authorityStart));
  std::transform(authority.begin(), authority.end(), authority.begin(), Lower);
  std::string_view host = authority;
  std::string_view port;
  if (const std::size_t colon = authority.find(':'); colon != std::string::npos) {
    host = host.substr(0, colon);
    port = std::string_view(authority).substr(colon + 1);
    if (!IsCanonicalPort(port))
      return {};
  }
  if (!IsCanonicalHost(host))
    return {};
  std::string origin = scheme + "://" + std::string(host);
  if (!port.empty() && port != defaultPort)
    origin += ":" + std::string(port);
  return origin;
}

}  // namespace client
