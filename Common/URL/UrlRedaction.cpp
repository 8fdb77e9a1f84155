#include "Common/URL/UrlRedaction.h"

#include "Common/Text/TextHelpers.h"

std::optional<std::vector<platform::UrlQueryItem>> redactedQueryItems(
    const platform::UrlComponents& components, const std::set<std::string>& names) {
    auto items = components.queryItems();
    if (!items) return std::nullopt;
    std::set<std::string> lowered;
    for (const auto& name : names) lowered.insert(unicodeLowercased(name));
    for (auto& item : *items) {
        if (lowered.empty() || lowered.contains(unicodeLowercased(item.name))) item.value = kRedactedValue;
    }
    return items;
}

std::optional<platform::Url> redactingQueryValues(const platform::Url& url,
                                                  const std::set<std::string>& names) {
    platform::UrlComponents components(url);
    if (!components.percentEncodedQuery() || components.percentEncodedQuery()->empty()) return url;
    auto items = redactedQueryItems(components, names);
    if (!items) return std::nullopt;
    components.setQueryItems(std::move(*items));
    return components.url();
}

std::string redactedDescription(const platform::Url& url) {
    auto redacted = redactingQueryValues(url, {});
    if (!redacted) return redactionFailurePlaceholder;
    if (redacted->parts().password) {
        platform::UrlComponents components(*redacted);
        components.setPassword(kRedactedValue);
        redacted = components.url();
        if (!redacted) return redactionFailurePlaceholder;
    }
    return redacted->absoluteString();
}

std::string redactedDescription(std::string_view of) {
    const auto url = platform::Url::parse(of);
    if (!url) return redactionFailurePlaceholder;
    return redactedDescription(*url);
}
