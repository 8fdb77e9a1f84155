// Stored hot-key registrations (a settings value another process may have written): every hot key read
// has the key code and modifiers stored for it, each a whole number in 0...4294967295 (nothing wraps or is
// cut), and a list that encodes reads back equal.
#include <nlohmann/json.hpp>

#include "Common/HotKey/HotKeyCodingError.h"
#include "Common/HotKey/HotKeyRegistration.h"
#include "fuzz/FuzzSupport.h"

namespace {

// The stored number under `key`, when it is a whole number in the 32-bit unsigned range.
bool storedAs(const nlohmann::json& hotKey, const char* key, std::uint32_t value) {
    const auto& stored = hotKey.at(key);
    if (stored.is_number_unsigned()) return stored.get<std::uint64_t>() == value;
    if (stored.is_number_integer()) return stored.get<std::int64_t>() == static_cast<std::int64_t>(value);
    return stored.is_number_float() && stored.get<double>() == static_cast<double>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto list = HotKeyRegistrations::decode(fuzzing::text(data, size));
        const auto stored = nlohmann::json::parse(data, data + size);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list[i].hotKey) continue;
            const auto& hotKey = stored.at(i).at("hotKey");
            fuzzing::check(storedAs(hotKey, "keyCode", list[i].hotKey->keyCode), "the key code as stored");
            fuzzing::check(storedAs(hotKey, "modifiers", list[i].hotKey->modifiers),
                           "the modifiers as stored");
        }
        if (const auto encoded = HotKeyRegistrations::encode(list)) {
            fuzzing::check(HotKeyRegistrations::decode(*encoded) == list, "an encoded list reads back");
        }
    } catch (const HotKeyCodingError&) {
    }
    return 0;
}
