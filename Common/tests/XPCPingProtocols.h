// The interfaces that the xpc-ping peer program, the XPC tests and the XPC benchmark speak: the service
// exports XPCPingService (pingWith: and echo:withReply:), the connecting side exports XPCPingClient
// (pingWith: only). Both refine XPCBaseProtocol.
// Threading: immutable descriptions.
#pragma once

#include "Common/XPC/XPCBaseProtocol.h"

namespace xpcping {

inline constexpr char kEchoSelector[] = "echo:withReply:";

inline const platform::XPCProtocolRef& serviceProtocol() {
    static const platform::XPCProtocolRef protocol = std::make_shared<const platform::XPCProtocol>(
        "XPCPingService",
        std::vector<platform::XPCMethod>{
            {kEchoSelector,
             {platform::XPCValueClass::object},
             std::vector<platform::XPCValueClass>{platform::XPCValueClass::object}}},
        std::vector<platform::XPCProtocolRef>{XPCBaseProtocol::protocol()});
    return protocol;
}

inline const platform::XPCProtocolRef& clientProtocol() {
    static const platform::XPCProtocolRef protocol = std::make_shared<const platform::XPCProtocol>(
        "XPCPingClient", std::vector<platform::XPCMethod>{},
        std::vector<platform::XPCProtocolRef>{XPCBaseProtocol::protocol()});
    return protocol;
}

// An exported object that answers pingWith: and, when `echoes`, echo:withReply: with its argument.
inline std::shared_ptr<platform::XPCExportedObject> makePingObject(bool echoes) {
    auto object = std::make_shared<platform::XPCExportedObject>();
    XPCBaseProtocol::implementPingWith(*object, [](std::function<void()> reply) { reply(); });
    if (echoes) {
        object->implement(kEchoSelector, [](std::vector<platform::PlistValue> arguments,
                                            platform::XPCReplyBlock reply) { reply({arguments.at(0)}); });
    }
    return object;
}

}  // namespace xpcping
