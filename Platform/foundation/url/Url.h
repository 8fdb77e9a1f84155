// Url: a URL value as the platform's URL type offers it. Parsed from text by the generic syntax
// (scheme, user, password, host, port, path, query, fragment, each kept percent-encoded as written), or
// made from a file path. Relative references without a scheme are URLs too. Text with a character that
// no URL may hold (a blank, a control character, a non-ASCII byte, one of "<>\"\\^`{|}") or with a
// malformed percent escape does not parse. Also here: fileCreationDate, the file's birth time.
// Threading: a plain value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/runtime/Clock.h"

namespace platform {

// The pieces of a URL, percent-encoded as they stand in its text. `host` is present (possibly empty)
// exactly when the URL has an authority ("//").
struct UrlParts {
    std::optional<std::string> scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const UrlParts&) const = default;

    // Splits `text`; absent when it is no URL (see Url).
    static std::optional<UrlParts> parse(std::string_view text);
    // Joins the pieces into URL text.
    std::string text() const;
};

class Url {
  public:
    // The URL written in `text`, or absent.
    static std::optional<Url> parse(std::string_view text);
    // A "file://" URL for `path` (made absolute against the working folder); a directory's URL ends in "/".
    static Url fileUrl(std::string_view path, bool isDirectory = false);
    // The URL made of `parts`, or absent when they do not make one (see UrlComponents::url) or when its
    // text would split into other pieces.
    static std::optional<Url> fromParts(const UrlParts& parts);

    const std::string& absoluteString() const { return text_; }
    const UrlParts& parts() const { return parts_; }

    const std::optional<std::string>& scheme() const { return parts_.scheme; }
    // Decoded pieces of the authority.
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    std::optional<std::string> host() const;
    std::optional<int> port() const { return parts_.port; }
    // The decoded path without a trailing "/" (the root stays "/"); empty when it does not decode.
    std::string path() const;
    const std::string& percentEncodedPath() const { return parts_.path; }
    const std::optional<std::string>& query() const { return parts_.query; }
    const std::optional<std::string>& fragment() const { return parts_.fragment; }

    bool isFileUrl() const;
    // The local path a file URL names: its decoded path; absent for another scheme and for a path that is
    // empty, does not decode or holds a NUL (which would name another file).
    std::optional<std::string> fileSystemPath() const;
    bool hasDirectoryPath() const;

    // The last piece of the decoded path ("/" for the root, empty for an empty path).
    std::string lastPathComponent() const;
    // What follows the last "." of the last piece, when that "." is neither its first nor last character.
    std::string pathExtension() const;
    Url deletingPathExtension() const;
    // This URL with `component` (encoded as a path piece) added to its path, and "/" after it for a folder.
    Url appendingPathComponent(std::string_view component, bool isDirectory = false) const;

    bool operator==(const Url& other) const { return text_ == other.text_; }

  private:
    explicit Url(UrlParts parts);

    UrlParts parts_;
    std::string text_;
};

// url.fileSystemPath(), or a PlatformError: Cocoa code 258 for a name holding a NUL, 262 otherwise (another
// scheme, no usable path).
std::string requireFileSystemPath(const Url& url);

// The creation (birth) time of the file at the file URL `url`, from statx; absent when the file system
// records none. Throws PlatformError when the file cannot be examined (Cocoa code 260 when it does not
// exist, the POSIX error otherwise) or as requireFileSystemPath does.
std::optional<rt::WallTime> fileCreationDate(const Url& url);

}  // namespace platform
