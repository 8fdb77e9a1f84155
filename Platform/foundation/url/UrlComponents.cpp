#include "Platform/foundation/url/UrlComponents.h"

#include <stdexcept>

#include "Platform/foundation/url/PercentEncoding.h"

namespace platform {
namespace {

std::optional<std::string> encoded(const std::optional<std::string>& text, UrlCharacterSet set) {
    if (!text) return std::nullopt;
    return addingPercentEncoding(*text, set).value_or("");
}

}  // namespace

std::optional<UrlComponents> UrlComponents::parse(std::string_view text) {
    auto parts = UrlParts::parse(text);
    if (!parts) return std::nullopt;
    UrlComponents components;
    components.parts_ = std::move(*parts);
    return components;
}

std::optional<std::string> UrlComponents::host() const {
    return decodedPiece(parts_.host);
}
void UrlComponents::setHost(const std::optional<std::string>& host) {
    parts_.host = encoded(host, UrlCharacterSet::host);
}
std::optional<std::string> UrlComponents::user() const {
    return decodedPiece(parts_.user);
}
void UrlComponents::setUser(const std::optional<std::string>& user) {
    parts_.user = encoded(user, UrlCharacterSet::user);
}
std::optional<std::string> UrlComponents::password() const {
    return decodedPiece(parts_.password);
}
void UrlComponents::setPassword(const std::optional<std::string>& password) {
    parts_.password = encoded(password, UrlCharacterSet::password);
}

std::string UrlComponents::path() const {
    return removingPercentEncoding(parts_.path).value_or("");
}
void UrlComponents::setPath(std::string_view path) {
    parts_.path = addingPercentEncoding(path, UrlCharacterSet::path).value_or("");
}

void UrlComponents::setPercentEncodedPath(std::string path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        const bool allowed = c == '%' ? isPercentEscape(path, i) : isAllowedInUrl(UrlCharacterSet::path, c);
        if (!allowed) throw std::invalid_argument("invalid characters in percent-encoded path: " + path);
    }
    parts_.path = std::move(path);
}

std::optional<std::string> UrlComponents::query() const {
    return decodedPiece(parts_.query);
}
void UrlComponents::setQuery(const std::optional<std::string>& query) {
    parts_.query = encoded(query, UrlCharacterSet::query);
}
void UrlComponents::setPercentEncodedQuery(std::optional<std::string> query) {
    parts_.query = std::move(query);
}

std::optional<std::vector<UrlQueryItem>> UrlComponents::queryItems() const {
    if (!parts_.query) return std::nullopt;
    std::vector<UrlQueryItem> items;
    if (parts_.query->empty()) return items;
    std::string_view rest = *parts_.query;
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        UrlQueryItem item;
        const auto equals = piece.find('=');
        auto name = removingPercentEncoding(piece.substr(0, equals));
        if (!name) return std::nullopt;
        item.name = std::move(*name);
        if (equals != std::string_view::npos) {
            item.value = removingPercentEncoding(piece.substr(equals + 1));
            if (!item.value) return std::nullopt;
        }
        items.push_back(std::move(item));
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

void UrlComponents::setQueryItems(const std::optional<std::vector<UrlQueryItem>>& items) {
    if (!items) {
        parts_.query.reset();
        return;
    }
    std::string query;
    for (const auto& item : *items) {
        if (!query.empty() || &item != &items->front()) query += '&';
        query += addingPercentEncoding(item.name, UrlCharacterSet::queryItemName).value_or("");
        if (item.value) {
            query += '=';
            query += addingPercentEncoding(*item.value, UrlCharacterSet::queryItemValue).value_or("");
        }
    }
    parts_.query = std::move(query);
}

std::optional<std::string> UrlComponents::fragment() const {
    return decodedPiece(parts_.fragment);
}
void UrlComponents::setFragment(const std::optional<std::string>& fragment) {
    parts_.fragment = encoded(fragment, UrlCharacterSet::fragment);
}

std::optional<std::string> UrlComponents::string() const {
    const auto built = url();
    if (!built) return std::nullopt;
    return built->absoluteString();
}

}  // namespace platform
