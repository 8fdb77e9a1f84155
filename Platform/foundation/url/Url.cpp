#include "Platform/foundation/url/Url.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "Platform/foundation/AsciiText.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/url/PercentEncoding.h"

namespace platform {
namespace {

bool isValidScheme(std::string_view scheme) {
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
    for (const char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// Every character that may stand in URL text: unreserved, reserved and "%" (escapes are checked apart).
bool isUrlCharacter(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    return std::strchr("<>\"\\^`{|}", c) == nullptr;
}

bool hasValidCharacters(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!isUrlCharacter(c) || (c == '%' && !isPercentEscape(text, i))) return false;
    }
    return true;
}

bool parseAuthority(std::string_view authority, UrlParts& parts) {
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        if (const auto colon = userInfo.find(':'); colon != std::string_view::npos) {
            parts.user = std::string(userInfo.substr(0, colon));
            parts.password = std::string(userInfo.substr(colon + 1));
        } else {
            parts.user = std::string(userInfo);
        }
    }
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port = rest.substr(1);
        }
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.find_first_of("[]") != std::string_view::npos && (host.empty() || host[0] != '[')) return false;
    // Only a bracketed (IPv6) host holds ":"; "h:1:" is no host with an empty port.
    if ((host.empty() || host[0] != '[') && host.find(':') != std::string_view::npos) return false;
    parts.host = std::string(host);
    if (!port.empty()) {
        if (port.size() > 5) return false;
        int value = 0;
        for (const char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            value = value * 10 + (c - '0');
        }
        if (value > 65535) return false;
        parts.port = value;
    }
    return true;
}

std::string decodedOrEmpty(const std::string& text) {
    return removingPercentEncoding(text).value_or("");
}

}  // namespace

std::optional<UrlParts> UrlParts::parse(std::string_view text) {
    if (text.empty() || !hasValidCharacters(text)) return std::nullopt;
    UrlParts parts;
    std::string_view rest = text;
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        const std::string_view scheme = rest.substr(0, colon);
        if (scheme.find('/') == std::string_view::npos) {
            if (!isValidScheme(scheme)) return std::nullopt;
            parts.scheme = std::string(scheme);
            rest.remove_prefix(colon + 1);
        }
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        if (!parseAuthority(rest.substr(0, slash), parts)) return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    }
    if (rest.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    parts.path = std::string(rest);
    return parts;
}

std::string UrlParts::text() const {
    std::string result;
    if (scheme) result += *scheme + ":";
    if (host) {
        result += "//";
        if (user) {
            result += *user;
            if (password) result += ":" + *password;
            result += "@";
        }
        result += *host;
        if (port) {
            result += ':';
            result += std::to_string(*port);
        }
    }
    result += path;
    if (query) result += "?" + *query;
    if (fragment) result += "#" + *fragment;
    return result;
}

Url::Url(UrlParts parts) : parts_(std::move(parts)), text_(parts_.text()) {}

std::optional<Url> Url::parse(std::string_view text) {
    auto parts = UrlParts::parse(text);
    if (!parts) return std::nullopt;
    Url url(std::move(*parts));
    url.text_ = std::string(text);
    return url;
}

std::optional<Url> Url::fromParts(const UrlParts& parts) {
    if (parts.host && !parts.path.empty() && parts.path[0] != '/') return std::nullopt;
    if (!parts.host && parts.path.substr(0, 2) == "//") return std::nullopt;
    const std::string text = parts.text();
    if (text.empty()) return std::nullopt;
    // The text must split back into the very same pieces: a path "javascript:alert(1)" without a scheme
    // would otherwise come back as a scheme, a query holding "#" as a fragment.
    auto url = parse(text);
    if (!url || url->parts_ != parts) return std::nullopt;
    return url;
}

Url Url::fileUrl(std::string_view path, bool isDirectory) {
    std::string absolute(path);
    if (absolute.empty() || absolute[0] != '/') {
        std::error_code error;
        const auto base = std::filesystem::current_path(error);
        absolute = (error ? std::string("/") : base.string() + "/") + absolute;
    }
    if (isDirectory && absolute.back() != '/') absolute += '/';
    UrlParts parts;
    parts.scheme = "file";
    parts.host = "";
    parts.path = addingPercentEncoding(absolute, UrlCharacterSet::path).value_or("/");
    return Url(std::move(parts));
}

std::optional<std::string> Url::user() const {
    return decodedPiece(parts_.user);
}
std::optional<std::string> Url::password() const {
    return decodedPiece(parts_.password);
}
std::optional<std::string> Url::host() const {
    return decodedPiece(parts_.host);
}

std::string Url::path() const {
    std::string result = decodedOrEmpty(parts_.path);
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

bool Url::isFileUrl() const {
    return parts_.scheme && asciiLowercased(*parts_.scheme) == "file";
}

std::optional<std::string> Url::fileSystemPath() const {
    if (!isFileUrl()) return std::nullopt;
    auto path = removingPercentEncoding(parts_.path);
    if (!path || path->empty() || path->find('\0') != std::string::npos) return std::nullopt;
    return path;
}

bool Url::hasDirectoryPath() const {
    return !parts_.path.empty() && parts_.path.back() == '/';
}

std::string Url::lastPathComponent() const {
    const std::string full = path();
    if (full.empty() || full == "/") return full;
    const auto slash = full.rfind('/');
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

std::string Url::pathExtension() const {
    const std::string last = lastPathComponent();
    const auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return "";
    return last.substr(dot + 1);
}

Url Url::deletingPathExtension() const {
    const std::string extension = pathExtension();
    if (extension.empty()) return *this;
    UrlParts parts = parts_;
    const bool directory = hasDirectoryPath();
    std::string encoded = parts.path;
    while (encoded.size() > 1 && encoded.back() == '/') encoded.pop_back();
    const auto encodedExtension = addingPercentEncoding(extension, UrlCharacterSet::path).value_or(extension);
    if (encoded.size() > encodedExtension.size() + 1) {
        encoded.resize(encoded.size() - encodedExtension.size() - 1);
    }
    parts.path = encoded + (directory ? "/" : "");
    return Url(std::move(parts));
}

Url Url::appendingPathComponent(std::string_view component, bool isDirectory) const {
    UrlParts parts = parts_;
    std::string piece = addingPercentEncoding(component, UrlCharacterSet::path).value_or("");
    if (!parts.path.empty() && parts.path.back() != '/' && (piece.empty() || piece[0] != '/'))
        parts.path += '/';
    if (parts.path.empty() && parts.host) parts.path.assign(1, '/');
    if (!parts.path.empty() && parts.path.back() == '/' && !piece.empty() && piece[0] == '/')
        piece.erase(0, 1);
    parts.path += piece;
    if (isDirectory && (parts.path.empty() || parts.path.back() != '/')) parts.path += '/';
    return Url(std::move(parts));
}

std::string requireFileSystemPath(const Url& url) {
    if (auto path = url.fileSystemPath()) return std::move(*path);
    const auto decoded = removingPercentEncoding(url.percentEncodedPath());
    if (url.isFileUrl() && decoded && decoded->find('\0') != std::string::npos) {
        throw PlatformError(
            kNSCocoaErrorDomain, 258,
            {{kNSDebugDescriptionErrorKey, "The file name holds a NUL: " + url.absoluteString()}});
    }
    throw PlatformError(
        kNSCocoaErrorDomain, 262,
        {{kNSDebugDescriptionErrorKey, "The URL is not a file URL: " + url.absoluteString()}});
}

std::optional<rt::WallTime> fileCreationDate(const Url& url) {
    const std::string path = requireFileSystemPath(url);
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            throw PlatformError(kNSCocoaErrorDomain, 260,
                                {{"NSFilePath", path}, {kNSDebugDescriptionErrorKey, std::strerror(error)}});
        }
        throw PlatformError::posix(error, path);
    }
    if ((info.stx_mask & STATX_BTIME) == 0) return std::nullopt;
    const auto sinceEpoch =
        std::chrono::seconds(info.stx_btime.tv_sec) + std::chrono::nanoseconds(info.stx_btime.tv_nsec);
    return rt::WallTime(std::chrono::duration_cast<rt::Duration>(sinceEpoch));
}

}  // namespace platform
