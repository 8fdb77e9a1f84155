#include "Common/XPC/XPCBaseProtocol.h"

namespace XPCBaseProtocol {

const platform::XPCProtocolRef& protocol() {
    static const platform::XPCProtocolRef description = std::make_shared<const platform::XPCProtocol>(
        "XPCBaseProtocol", std::vector<platform::XPCMethod>{PingWith::description()});
    return description;
}

void pingWith(const platform::XPCProxy& proxy, std::function<void()> reply) {
    PingWith::send(proxy, std::move(reply));
}

void implementPingWith(platform::XPCExportedObject& object,
                       std::function<void(std::function<void()> reply)> answer) {
    PingWith::implement(object, std::move(answer));
}

}  // namespace XPCBaseProtocol
