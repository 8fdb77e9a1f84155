// The service's link set in the agent's configuration.
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "MenuBarApp/Configuration/ServiceApi.h"
#include "MenuBarApp/RemoteControl/DecodingError.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto json = nlohmann::json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) return 0;
    try {
        const auto links = ServiceApiModel::Links::decode(json);
        fuzzing::check(ServiceApiModel::Links::decode(links.encode()) == links, "links read back");
    } catch (const DecodingError&) {
    }
    return 0;
}
