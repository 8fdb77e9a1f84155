// Making URLs safe to log: query values replaced with "REDACTED" (all of them, or those whose names are
// given, compared without letter case), and, in the logged description, a password in the user
// information replaced too.
// Threading: pure functions.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/foundation/url/Url.h"
#include "Platform/foundation/url/UrlComponents.h"

// Stands for a URL that cannot be parsed, split or rebuilt.
inline constexpr char redactionFailurePlaceholder[] = "unavailable URL";
inline constexpr char kRedactedValue[] = "REDACTED";

// The query items with the values of the named items (every item, when `names` is empty) replaced by
// "REDACTED", names kept as they were; absent when the components have no query.
std::optional<std::vector<platform::UrlQueryItem>> redactedQueryItems(
    const platform::UrlComponents& components, const std::set<std::string>& names);

// `url` with its named query values redacted: unchanged without a query or with an empty one; absent when
// the query yields no items or the URL cannot be rebuilt.
std::optional<platform::Url> redactingQueryValues(const platform::Url& url,
                                                  const std::set<std::string>& names);

// The absolute text of `url` with every query value and any password redacted, or "unavailable URL".
std::string redactedDescription(const platform::Url& url);
// The same for a URL given as text ("unavailable URL" when it does not parse).
std::string redactedDescription(std::string_view of);
