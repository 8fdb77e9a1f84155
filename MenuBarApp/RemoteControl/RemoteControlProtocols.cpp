/*
 * Builds the descriptions of the two XPC interfaces from the .def row lists, binds handlers to
 * exported objects, and sends messages through the main application's proxy. Both combined
 * descriptions include XPCBaseProtocol beside their own base. The command enum, kSelectors and
 * allCommands() expand the same list, so a command's number is its index in all three. The list
 * macros are defined anew before each include, which compiles only because the lists undefine
 * them.
 */
#include "MenuBarApp/RemoteControl/RemoteControlProtocols.h"

#include <string>
#include <vector>

#include "Common/XPC/XPCBaseProtocol.h"

using platform::XPCMethod;
using platform::XPCProtocol;
using platform::XPCProtocolRef;

using RemoteControlledBase::kSelectors;

// The function-local static is made on the first call, and once even when threads race for it, so
// initialisers of other statics may call this too.
const XPCProtocolRef& RemoteControllingBase::protocol() {
    static const XPCProtocolRef description =
        std::make_shared<const XPCProtocol>("RemoteControllingBase", std::vector<XPCMethod>{
#define REMOTE_CONTROLLING_METHOD(Type, handler, selector, Arguments, Reply) Type::description(),
#include "MenuBarApp/RemoteControl/RemoteControllingMethods.def"
                                                                     });
    return description;
}

// Each row moves the function out of the slot that bears its handler name. `handlers` is taken by
// value for this, as its slots are spent afterwards.
void RemoteControllingBase::implement(platform::XPCExportedObject& object, Handlers handlers) {
#define REMOTE_CONTROLLING_METHOD(Type, handler, selector, Arguments, Reply) \
    Type::implement(object, std::move(handlers.handler.function));
#include "MenuBarApp/RemoteControl/RemoteControllingMethods.def"
}

const XPCProtocolRef& RemoteControllingXPCProtocol::protocol() {
    static const XPCProtocolRef description = std::make_shared<const XPCProtocol>(
        "RemoteControllingXPCProtocol", std::vector<XPCMethod>{},
        std::vector<XPCProtocolRef>{RemoteControllingBase::protocol(), XPCBaseProtocol::protocol()});
    return description;
}

const std::array<RemoteControlCommand, RemoteControlledBase::kCommandCount>&
RemoteControlledBase::allCommands() {
    static constexpr std::array<RemoteControlCommand, kCommandCount> commands{
#define REMOTE_CONTROL_COMMAND(name) RemoteControlCommand::name,
#include "MenuBarApp/RemoteControl/RemoteControlCommands.def"
    };
    return commands;
}

// The index of the matching name is the command's value: the name in the third row gives command
// 2. The match is exact and case-sensitive, and a name outside the list gives nullopt.
std::optional<RemoteControlCommand> RemoteControlledBase::commandForSelector(std::string_view selector) {
    for (std::size_t index = 0; index < kCommandCount; ++index) {
        if (kSelectors[index] == selector) return static_cast<RemoteControlCommand>(index);
    }
    return std::nullopt;
}

const XPCProtocolRef& RemoteControlledBase::protocol() {
    static const XPCProtocolRef description = [] {
        std::vector<XPCMethod> methods;
        // Commands have no XPCTypedMethod to describe them, so each entry is put together here: no
        // arguments, and nullopt because no reply comes back.
        for (const auto name : kSelectors) methods.push_back({std::string(name), {}, std::nullopt});
        return std::make_shared<const XPCProtocol>("RemoteControlledBase", std::move(methods));
    }();
    return description;
}

const XPCProtocolRef& RemoteControlledXPCProtocol::protocol() {
    static const XPCProtocolRef description = std::make_shared<const XPCProtocol>(
        "RemoteControlledXPCProtocol",
        std::vector<XPCMethod>{
#define REMOTE_CONTROLLED_METHOD(Type, handler, selector, Arguments, Reply) Type::description(),
#include "MenuBarApp/RemoteControl/RemoteControlledMethods.def"
        },
        std::vector<XPCProtocolRef>{RemoteControlledBase::protocol(), XPCBaseProtocol::protocol()});
    return description;
}

void RemoteControlledProxy::send(RemoteControlCommand command) const {
    proxy_->send(std::string(RemoteControlledBase::selector(command)));
}

void RemoteControlledXPCProtocol::implement(platform::XPCExportedObject& object, Handlers handlers) {
#define REMOTE_CONTROLLED_METHOD(Type, handler, selector, Arguments, Reply) \
    Type::implement(object, std::move(handlers.handler.function));
#include "MenuBarApp/RemoteControl/RemoteControlledMethods.def"
}

void RemoteControlledProxy::updatedState(std::function<void(platform::PlistValue::Bytes data)> reply) const {
    RemoteControlledXPCProtocol::UpdatedState::send(*proxy_, std::move(reply));
}

void RemoteControlledProxy::openWebApp(std::string_view rawValue) const {
    RemoteControlledXPCProtocol::OpenWebApp::send(*proxy_, std::string(rawValue));
}

void RemoteControlledProxy::ping(std::function<void()> reply) const {
    XPCBaseProtocol::pingWith(*proxy_, std::move(reply));
}
