// UrlComponents: a URL taken apart to be changed piece by piece and built again, as the platform's URL
// components type offers it. Each piece can be read and set decoded (set values are percent-encoded with
// the piece's character set) or percent-encoded as is. Query items: the query split at "&", each item at
// its first "="; setting them encodes names and values so that "&", "=" and "+" survive the round trip.
// Threading: a plain value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/foundation/url/Url.h"

namespace platform {

struct UrlQueryItem {
    std::string name;
    std::optional<std::string> value;  // absent for an item without "="

    bool operator==(const UrlQueryItem&) const = default;
};

class UrlComponents {
  public:
    UrlComponents() = default;
    explicit UrlComponents(const Url& url) : parts_(url.parts()) {}
    // The components of the URL written in `text`, or absent when it is no URL.
    static std::optional<UrlComponents> parse(std::string_view text);

    const std::optional<std::string>& scheme() const { return parts_.scheme; }
    void setScheme(std::optional<std::string> scheme) { parts_.scheme = std::move(scheme); }
    std::optional<std::string> host() const;
    void setHost(const std::optional<std::string>& host);
    std::optional<std::string> user() const;
    void setUser(const std::optional<std::string>& user);
    std::optional<std::string> password() const;
    void setPassword(const std::optional<std::string>& password);
    std::optional<int> port() const { return parts_.port; }
    void setPort(std::optional<int> port) { parts_.port = port; }

    // The decoded path (empty when it does not decode) and the path as written.
    std::string path() const;
    void setPath(std::string_view path);
    const std::string& percentEncodedPath() const { return parts_.path; }
    // Throws std::invalid_argument when `path` holds a character that must be encoded or a malformed escape.
    void setPercentEncodedPath(std::string path);

    std::optional<std::string> query() const;
    void setQuery(const std::optional<std::string>& query);
    const std::optional<std::string>& percentEncodedQuery() const { return parts_.query; }
    void setPercentEncodedQuery(std::optional<std::string> query);

    // Absent without a query; empty for an empty query; absent when a name or value does not decode.
    std::optional<std::vector<UrlQueryItem>> queryItems() const;
    // Absent removes the query; an empty list leaves an empty one ("?" and nothing after it).
    void setQueryItems(const std::optional<std::vector<UrlQueryItem>>& items);

    std::optional<std::string> fragment() const;
    void setFragment(const std::optional<std::string>& fragment);
    const std::optional<std::string>& percentEncodedFragment() const { return parts_.fragment; }

    // The URL of these components, absent when they make none (an authority with a path that does not
    // start with "/", or a path starting with "//" without an authority, or nothing at all) or when its
    // text would split into other pieces (a path "a:b" without scheme and authority reads as a scheme).
    std::optional<Url> url() const { return Url::fromParts(parts_); }
    std::optional<std::string> string() const;

    const UrlParts& parts() const { return parts_; }
    bool operator==(const UrlComponents&) const = default;

  private:
    UrlParts parts_;
};

}  // namespace platform
