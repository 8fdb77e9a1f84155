// HotKeyRegistration: a hot key, or none, bound to an action under a stable identifier; and the operations on
// a list of them, the settings document the agent and the main application share (stored by HotKeyStore).
// JSON form: {"id": "<UUID, upper case>", "hotKey": {...} (left out when absent; null reads as absent),
// "actionIdentifier": "<raw value>"}; other keys are ignored. A stored list is a JSON array of these, and one
// unreadable element makes the whole list unreadable. Stored lists are outside input: decoding checks size,
// nesting and count before the work that grows with them, and refuses what it cannot read with a
// HotKeyCodingError, never more.
// Threading: plain values; defaultList() is made once per process and may be read from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Common/HotKey/HotKey.h"
#include "Common/HotKey/HotKeyAction.h"
#include "Platform/foundation/UUID.h"

struct HotKeyRegistration {
    platform::UUID id;
    std::optional<HotKey> hotKey;
    HotKeyAction actionIdentifier;

    // The action's display name and help text.
    std::string description() const { return actionIdentifier.displayName(); }
    std::optional<std::string> help() const { return actionIdentifier.helpText(); }

    // Same id, same action, and hot keys both absent or both present and equal.
    bool operator==(const HotKeyRegistration& other) const {
        return id == other.id && actionIdentifier == other.actionIdentifier && hotKey == other.hotKey;
    }

    nlohmann::json toJson() const;
    // Throws HotKeyCodingError.
    static HotKeyRegistration fromJson(const nlohmann::json& json);
};

using HotKeyRegistrationList = std::vector<HotKeyRegistration>;

namespace HotKeyRegistrations {

// Limits on a stored list.
inline constexpr std::size_t kMaxEncodedBytes = 256 * 1024;
inline constexpr std::size_t kMaxCount = 1000;
inline constexpr int kMaxNestingDepth = 8;

// The built-in list: one registration per action in tag order with its preset; identifiers made once per
// process.
const HotKeyRegistrationList& defaultList();

// Same length and, position by position, the same action and the same combination (or none on both sides).
bool isFunctionallyEqual(const HotKeyRegistrationList& list, const HotKeyRegistrationList& other);

// `list` completed with the registrations of `other` whose actions it lacks; one whose combination is already
// taken is added without a hot key.
HotKeyRegistrationList updateOnMissingActionIdentifier(const HotKeyRegistrationList& list,
                                                       const HotKeyRegistrationList& other);

// The JSON array text; absent when the list cannot be encoded.
std::optional<std::string> encode(const HotKeyRegistrationList& list);
// Throws HotKeyCodingError.
HotKeyRegistrationList decode(std::string_view data);

}  // namespace HotKeyRegistrations
