// The interface check of the agent's XPC connections: a peer's message (a selector, the input before its
// first NUL, and arguments, the rest as a property-list JSON array) checked against each interface the
// agent and the main application describe, as a message and as a reply.
// Checked: a message the interface lets through names one of its methods, with exactly the method's number
// of arguments, each of the method's class; a reply let through has exactly the reply block's values, each
// of its class.
#include <nlohmann/json.hpp>

#include "Platform/xpc/XPCProtocol.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzXPC.h"

using platform::PlistValue;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzzing::text(data, size);
    const auto cut = input.find('\0');
    const auto selector = input.substr(0, cut);
    std::vector<PlistValue> values;
    if (cut != std::string_view::npos) {
        const auto json = nlohmann::json::parse(input.substr(cut + 1), nullptr, false);
        if (!json.is_array()) return 0;
        try {
            for (const auto& element : json) values.push_back(PlistValue::fromJson(element));
        } catch (const std::invalid_argument&) {
            return 0;
        }
    }
    for (const auto& interface : fuzzing::agentInterfaces()) {
        const auto* method = interface.method(selector);
        if (!interface.refusal(selector, values)) {
            fuzzing::check(method != nullptr, "a message let through names a method");
            fuzzing::check(fuzzing::valuesFit(method->arguments, values),
                           "a message let through has the method's arguments");
        }
        if (method && !platform::XPCInterface::replyRefusal(*method, values)) {
            fuzzing::check(method->reply && fuzzing::valuesFit(*method->reply, values),
                           "a reply let through fits the block");
        }
    }
    return 0;
}
