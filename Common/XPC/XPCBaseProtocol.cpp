#include "Common/XPC/XPCBaseProtocol.h"

namespace XPCBaseProtocol {

const platform::XPCProtocolRef& protocol() {
    static const platform::XPCProtocolRef description = std::make_shared<const platform::XPCProtocol>(
        "XPCBaseProtocol",
        std::vector<platform::XPCMethod>{{kPingWithSelector, {}, std::vector<platform::XPCValueClass>{}}});
    return description;
}

void pingWith(const platform::XPCProxy& proxy, std::function<void()> reply) {
    proxy.send(kPingWithSelector, {},
               [reply = std::move(reply)](std::vector<platform::PlistValue>) { reply(); });
}

void implementPingWith(platform::XPCExportedObject& object,
                       std::function<void(std::function<void()> reply)> answer) {
    object.implement(kPingWithSelector, [answer = std::move(answer)](std::vector<platform::PlistValue>,
                                                                     platform::XPCReplyBlock reply) {
        answer([reply] { reply(); });
    });
}

}  // namespace XPCBaseProtocol
