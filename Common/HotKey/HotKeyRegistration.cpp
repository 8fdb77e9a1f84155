#include "Common/HotKey/HotKeyRegistration.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Common/HotKey/HotKeyCodingError.h"
#include "Common/Persisted/JsonCoding.h"

using Case = HotKeyCodingError::Case;

nlohmann::json HotKeyRegistration::toJson() const {
    nlohmann::json json{{"id", id.uuidString()}, {"actionIdentifier", actionIdentifier.rawValue()}};
    if (hotKey) json["hotKey"] = hotKey->toJson();
    return json;
}

HotKeyRegistration HotKeyRegistration::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw HotKeyCodingError(Case::typeMismatch, "expected an object");
    const auto id = json.find("id");
    if (id == json.end()) throw HotKeyCodingError(Case::keyNotFound, "id: missing");
    if (!id->is_string()) throw HotKeyCodingError(Case::typeMismatch, "id: expected a text");
    const auto uuid = platform::UUID::fromString(id->get_ref<const std::string&>());
    if (!uuid) throw HotKeyCodingError(Case::dataCorrupted, "id: not a UUID");
    const auto action = json.find("actionIdentifier");
    if (action == json.end()) throw HotKeyCodingError(Case::keyNotFound, "actionIdentifier: missing");
    if (!action->is_string())
        throw HotKeyCodingError(Case::typeMismatch, "actionIdentifier: expected a text");
    const auto actionIdentifier = HotKeyAction::fromRawValue(action->get_ref<const std::string&>());
    if (!actionIdentifier)
        throw HotKeyCodingError(Case::dataCorrupted, "actionIdentifier: not a known action");
    std::optional<HotKey> hotKey;
    if (const auto found = json.find("hotKey"); found != json.end() && !found->is_null()) {
        try {
            hotKey = HotKey::fromJson(*found);
        } catch (const HotKeyCodingError& error) {
            throw error.within("hotKey");
        }
    }
    return HotKeyRegistration{*uuid, std::move(hotKey), *actionIdentifier};
}

namespace HotKeyRegistrations {

const HotKeyRegistrationList& defaultList() {
    static const HotKeyRegistrationList list = [] {
        // Each action's preset comes from its own row of the action list, so no action lacks one.
        const auto preset = [](HotKeyAction action) -> const HotKey& {
            switch (action) {
#define HOT_KEY_ACTION(name, presetName, displayName, helpText, cameraName) \
    case HotKeyAction::name:                                                \
        return HotKey::presetName();
#include "Common/HotKey/HotKeyActions.def"
            }
            throw std::logic_error("an action without a preset");
        };
        HotKeyRegistrationList made;
        for (const HotKeyAction action : HotKeyAction::allCases()) {
            made.push_back({platform::UUID::random(), preset(action), action});
        }
        return made;
    }();
    return list;
}

bool isFunctionallyEqual(const HotKeyRegistrationList& list, const HotKeyRegistrationList& other) {
    if (list.size() != other.size()) return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].hotKey != other[i].hotKey || list[i].actionIdentifier != other[i].actionIdentifier)
            return false;
    }
    return true;
}

HotKeyRegistrationList updateOnMissingActionIdentifier(const HotKeyRegistrationList& list,
                                                       const HotKeyRegistrationList& other) {
    HotKeyRegistrationList result = list;
    for (const auto& registration : other) {
        const auto sameAction = [&](const HotKeyRegistration& r) {
            return r.actionIdentifier == registration.actionIdentifier;
        };
        if (std::any_of(result.begin(), result.end(), sameAction)) continue;
        const auto sameKey = [&](const HotKeyRegistration& r) {
            return r.hotKey && r.hotKey == registration.hotKey;
        };
        if (registration.hotKey && std::any_of(result.begin(), result.end(), sameKey)) {
            result.push_back({registration.id, std::nullopt, registration.actionIdentifier});
        } else {
            result.push_back(registration);
        }
    }
    return result;
}

std::optional<std::string> encode(const HotKeyRegistrationList& list) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& registration : list) array.push_back(registration.toJson());
    return jsoncoding::foundationText(array);
}

HotKeyRegistrationList decode(std::string_view data) {
    if (data.size() > kMaxEncodedBytes) {
        throw HotKeyCodingError(Case::limitExceeded,
                                "the list has more than " + std::to_string(kMaxEncodedBytes) + " bytes");
    }
    if (jsoncoding::nestingDepth(data) > kMaxNestingDepth) {
        throw HotKeyCodingError(Case::limitExceeded,
                                "the list is nested deeper than " + std::to_string(kMaxNestingDepth));
    }
    const auto json = nlohmann::json::parse(data, nullptr, false);
    if (json.is_discarded()) throw HotKeyCodingError(Case::dataCorrupted, "not JSON");
    if (!json.is_array()) throw HotKeyCodingError(Case::typeMismatch, "expected an array");
    if (json.size() > kMaxCount) {
        throw HotKeyCodingError(Case::limitExceeded,
                                "the list has more than " + std::to_string(kMaxCount) + " entries");
    }
    HotKeyRegistrationList list;
    list.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        try {
            list.push_back(HotKeyRegistration::fromJson(json[i]));
        } catch (const HotKeyCodingError& error) {
            throw error.within("[" + std::to_string(i) + "]");
        }
    }
    return list;
}

}  // namespace HotKeyRegistrations
