// Settings files, bundle information and string tables: JSON text read as property-list values. Whatever
// reads back must have a JSON form that reads back as the same value.
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Platform/foundation/PropertyList.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    try {
        const auto value = platform::PlistValue::fromJson(json);
        if (value.jsonFormProblem()) return 0;
        fuzzing::check(platform::PlistValue::fromJson(value.toJson()) == value, "JSON form reads back");
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
