/*
 * Ties the cases to their texts by position: the rows of one list fill the table of texts, and a
 * case's numeric value is its index in that table. Reading a text is an index; finding a case from
 * a text is a linear scan.
 */
#include "MenuBarApp/RemoteControl/WebAppType.h"

#include "MenuBarApp/RemoteControl/DecodingError.h"

namespace WebApp {

namespace {

struct Entry {
    std::string_view rawValue;
    std::string_view userFriendlyName;
};

// The enum numbers its cases from 0 in the same row order, so entry i describes case i and the
// lookups below need no search.
constexpr std::array<Entry, WebAppType::kCount> kEntries{{
#define WEB_APP_TYPE(name, displayName) {#name, displayName},
#include "MenuBarApp/RemoteControl/WebAppTypes.def"
}};

}  // namespace

const std::array<WebAppType, WebAppType::kCount>& WebAppType::allCases() {
    static const std::array<WebAppType, kCount> cases{{
#define WEB_APP_TYPE(name, displayName) name,
#include "MenuBarApp/RemoteControl/WebAppTypes.def"
    }};
    return cases;
}

std::optional<WebAppType> WebAppType::fromRawValue(std::string_view rawValue) {
    for (std::size_t index = 0; index < kCount; ++index) {
        if (kEntries[index].rawValue == rawValue) return WebAppType(static_cast<Case>(index));
    }
    return std::nullopt;
}

std::string_view WebAppType::rawValue() const {
    return kEntries[static_cast<std::size_t>(value_)].rawValue;
}

std::string_view WebAppType::userFriendlyName() const {
    return kEntries[static_cast<std::size_t>(value_)].userFriendlyName;
}

// The starting case is a placeholder: a match overwrites it, and a throw leaves no object that
// could carry it.
WebAppType::WebAppType(const std::string& xpcTransportValue) : value_(external) {
    const auto found = fromRawValue(xpcTransportValue);
    if (!found) throw DecodingError(DecodingError::Case::dataCorrupted, "", "Invalid WebAppType value");
    value_ = *found;
}

}  // namespace WebApp
