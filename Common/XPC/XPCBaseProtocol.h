// XPCBaseProtocol: the XPC protocol every interface that crosses between the programs refines. Its one
// method, pingWith: (PingWith, an XPCTypedMethod, from which its description, send and handler come), takes
// a reply block without arguments; the peer calls it once to answer, so either side can check that the
// other is alive. Interfaces that refine it list `XPCBaseProtocol::protocol()` among
// the protocols they refine.
// Threading: the description is immutable; the helpers may be used from any thread. Replies run on the
// connection's queue.
#pragma once

#include <functional>

#include "Common/XPC/XPCTypedMethod.h"
#include "Platform/xpc/XPCConnection.h"
#include "Platform/xpc/XPCProtocol.h"

namespace XPCBaseProtocol {

inline constexpr char kPingWithSelector[] = "pingWith:";
using PingWith = XPCTypedMethod<kPingWithSelector, XPCTypes<>, XPCTypes<>>;

// The protocol description (name "XPCBaseProtocol"), made once.
const platform::XPCProtocolRef& protocol();

// Sends pingWith: through `proxy`; `reply` runs once when the peer answers.
void pingWith(const platform::XPCProxy& proxy, std::function<void()> reply);

// Makes `object` answer pingWith: by calling `answer` with the reply block to call once.
void implementPingWith(platform::XPCExportedObject& object,
                       std::function<void(std::function<void()> reply)> answer);

}  // namespace XPCBaseProtocol
