// The two XPC interfaces between the agent and the main application, with their selectors and types, which
// the main application declares alike:
//   RemoteControllingBase (the methods of RemoteControllingMethods.def) and RemoteControllingXPCProtocol
//   (it and XPCBaseProtocol): what the agent exports;
//   RemoteControlledBase (the argument-less commands of RemoteControlCommands.def) and
//   RemoteControlledXPCProtocol (it, XPCBaseProtocol and the methods of RemoteControlledMethods.def): what
//   the main application exports.
// Each method with arguments or a reply is declared once, as a row of its interface's list, and sent and
// implemented through its XPCTypedMethod.
// Also the command list and the typed sends the agent makes through the main application's proxy.
// Threading: the descriptions are made once and immutable; the send helpers may be called from any thread
// and their replies run on the connection's queue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Common/XPC/XPCTypedMethod.h"
#include "Platform/foundation/PropertyList.h"
#include "Platform/xpc/XPCConnection.h"
#include "Platform/xpc/XPCProtocol.h"

namespace RemoteControllingBase {
// The methods (rows of RemoteControllingMethods.def): each an XPCTypedMethod with its selector
// k<Type>Selector.
#define REMOTE_CONTROLLING_METHOD(Type, handler, selector, Arguments, Reply) \
    inline constexpr char k##Type##Selector[] = selector;                    \
    using Type = XPCTypedMethod<k##Type##Selector, Arguments, Reply>;
#include "MenuBarApp/RemoteControl/RemoteControllingMethods.def"

// The exported object's handlers, one slot for each method; every slot must be given.
struct Handlers {
#define REMOTE_CONTROLLING_METHOD(Type, handler, selector, Arguments, Reply) XPCHandler<Type> handler;
#include "MenuBarApp/RemoteControl/RemoteControllingMethods.def"
};
// Makes `object` answer every method through `handlers`.
void implement(platform::XPCExportedObject& object, Handlers handlers);

const platform::XPCProtocolRef& protocol();
}  // namespace RemoteControllingBase

namespace RemoteControllingXPCProtocol {
const platform::XPCProtocolRef& protocol();
}  // namespace RemoteControllingXPCProtocol

// The commands of RemoteControlledBase in declaration order (the rows of RemoteControlCommands.def); each is
// one argument-less one-way message.
enum class RemoteControlCommand : std::uint8_t {
#define REMOTE_CONTROL_COMMAND(name) name,
#include "MenuBarApp/RemoteControl/RemoteControlCommands.def"
};

namespace RemoteControlledBase {
inline constexpr std::size_t kCommandCount = 0
#define REMOTE_CONTROL_COMMAND(name) +1
#include "MenuBarApp/RemoteControl/RemoteControlCommands.def"
    ;
// The command's selector, which is its name ("toggleLook"), indexed by the command.
inline constexpr std::array<std::string_view, kCommandCount> kSelectors{
#define REMOTE_CONTROL_COMMAND(name) #name,
#include "MenuBarApp/RemoteControl/RemoteControlCommands.def"
};
const std::array<RemoteControlCommand, kCommandCount>& allCommands();
constexpr std::string_view selector(RemoteControlCommand command) {
    return kSelectors[static_cast<std::size_t>(command)];
}
std::optional<RemoteControlCommand> commandForSelector(std::string_view selector);
const platform::XPCProtocolRef& protocol();
}  // namespace RemoteControlledBase

namespace RemoteControlledXPCProtocol {
// The methods beside the commands (rows of RemoteControlledMethods.def): each an XPCTypedMethod with its
// selector k<Type>Selector.
#define REMOTE_CONTROLLED_METHOD(Type, handler, selector, Arguments, Reply) \
    inline constexpr char k##Type##Selector[] = selector;                   \
    using Type = XPCTypedMethod<k##Type##Selector, Arguments, Reply>;
#include "MenuBarApp/RemoteControl/RemoteControlledMethods.def"

inline constexpr std::size_t kMethodCount = 0
#define REMOTE_CONTROLLED_METHOD(Type, handler, selector, Arguments, Reply) +1
#include "MenuBarApp/RemoteControl/RemoteControlledMethods.def"
    ;

// The exported object's handlers for those methods, one slot each; every slot must be given.
struct Handlers {
#define REMOTE_CONTROLLED_METHOD(Type, handler, selector, Arguments, Reply) XPCHandler<Type> handler;
#include "MenuBarApp/RemoteControl/RemoteControlledMethods.def"
};
// Makes `object` answer those methods through `handlers` (the commands are implemented apart).
void implement(platform::XPCExportedObject& object, Handlers handlers);

const platform::XPCProtocolRef& protocol();
}  // namespace RemoteControlledXPCProtocol

// The main application's remote object as the agent uses it: a proxy already checked to conform to
// RemoteControlledXPCProtocol. Copyable; every send goes out at once on the calling thread.
class RemoteControlledProxy {
  public:
    explicit RemoteControlledProxy(std::shared_ptr<platform::XPCProxy> proxy) : proxy_(std::move(proxy)) {}

    // One-way command; no reply is awaited.
    void send(RemoteControlCommand command) const;
    // updatedStateWithCompletionHandler:; `reply` gets the state's data, unless the proxy's error handler
    // runs instead.
    void updatedState(std::function<void(platform::PlistValue::Bytes data)> reply) const;
    void openWebApp(std::string_view rawValue) const;
    void ping(std::function<void()> reply) const;

    const platform::XPCProxy& raw() const { return *proxy_; }

  private:
    std::shared_ptr<platform::XPCProxy> proxy_;
};
