// Stored hot-key registrations (a settings value another process may have written).
#include "Common/HotKey/HotKeyCodingError.h"
#include "Common/HotKey/HotKeyRegistration.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto list = HotKeyRegistrations::decode(fuzzing::text(data, size));
        if (const auto encoded = HotKeyRegistrations::encode(list)) {
            fuzzing::check(HotKeyRegistrations::decode(*encoded) == list, "an encoded list reads back");
        }
    } catch (const HotKeyCodingError&) {
    }
    return 0;
}
