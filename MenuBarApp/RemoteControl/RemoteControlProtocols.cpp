#include "MenuBarApp/RemoteControl/RemoteControlProtocols.h"

#include <string>
#include <vector>

#include "Common/XPC/XPCBaseProtocol.h"

using platform::XPCMethod;
using platform::XPCProtocol;
using platform::XPCProtocolRef;
using platform::XPCValueClass;

using RemoteControlledBase::kSelectors;

const XPCProtocolRef& RemoteControllingBase::protocol() {
    static const XPCProtocolRef description = std::make_shared<const XPCProtocol>(
        "RemoteControllingBase",
        std::vector<XPCMethod>{{kUpdateWithSelector, {XPCValueClass::data}, std::nullopt},
                               {kVersionSelector, {}, std::vector<XPCValueClass>{XPCValueClass::string}}});
    return description;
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

std::optional<RemoteControlCommand> RemoteControlledBase::commandForSelector(std::string_view selector) {
    for (std::size_t index = 0; index < kCommandCount; ++index) {
        if (kSelectors[index] == selector) return static_cast<RemoteControlCommand>(index);
    }
    return std::nullopt;
}

const XPCProtocolRef& RemoteControlledBase::protocol() {
    static const XPCProtocolRef description = [] {
        std::vector<XPCMethod> methods;
        for (const auto name : kSelectors) methods.push_back({std::string(name), {}, std::nullopt});
        return std::make_shared<const XPCProtocol>("RemoteControlledBase", std::move(methods));
    }();
    return description;
}

const XPCProtocolRef& RemoteControlledXPCProtocol::protocol() {
    static const XPCProtocolRef description = std::make_shared<const XPCProtocol>(
        "RemoteControlledXPCProtocol",
        std::vector<XPCMethod>{{kUpdatedStateSelector, {}, std::vector<XPCValueClass>{XPCValueClass::data}},
                               {kOpenWebAppSelector, {XPCValueClass::string}, std::nullopt}},
        std::vector<XPCProtocolRef>{RemoteControlledBase::protocol(), XPCBaseProtocol::protocol()});
    return description;
}

void RemoteControlledProxy::send(RemoteControlCommand command) const {
    proxy_->send(std::string(RemoteControlledBase::selector(command)));
}

void RemoteControlledProxy::updatedState(std::function<void(platform::PlistValue::Bytes data)> reply) const {
    proxy_->send(RemoteControlledXPCProtocol::kUpdatedStateSelector, {},
                 [reply = std::move(reply)](std::vector<platform::PlistValue> values) {
                     // The interface checked that the one value is data.
                     const auto* bytes = values.empty() ? nullptr : values.front().asBytes();
                     reply(bytes ? *bytes : platform::PlistValue::Bytes{});
                 });
}

void RemoteControlledProxy::openWebApp(std::string_view rawValue) const {
    proxy_->send(RemoteControlledXPCProtocol::kOpenWebAppSelector,
                 {platform::PlistValue(std::string(rawValue))});
}

void RemoteControlledProxy::ping(std::function<void()> reply) const {
    XPCBaseProtocol::pingWith(*proxy_, std::move(reply));
}
