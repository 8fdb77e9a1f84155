// FuzzXPC: for the fuzz targets of the XPC stand-in: the interfaces the agent and the main application
// describe, and whether values are exactly of a list of classes (a method's arguments, a reply block's
// values).
// Threading: the interfaces are made once and immutable; plain functions otherwise.
// Lifetime: the interfaces live as long as the process.
#pragma once

#include <vector>

#include "Common/XPC/XPCBaseProtocol.h"
#include "MenuBarApp/RemoteControl/RemoteControlProtocols.h"
#include "Platform/xpc/XPCProtocol.h"

namespace fuzzing {

inline const std::vector<platform::XPCInterface>& agentInterfaces() {
    static const std::vector<platform::XPCInterface> all{
        platform::XPCInterface(XPCBaseProtocol::protocol()),
        platform::XPCInterface(RemoteControllingXPCProtocol::protocol()),
        platform::XPCInterface(RemoteControlledXPCProtocol::protocol()),
    };
    return all;
}

inline bool valuesFit(const std::vector<platform::XPCValueClass>& classes,
                      const std::vector<platform::PlistValue>& values) {
    if (classes.size() != values.size()) return false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (!platform::xpcValueIsOfClass(values[i], classes[i])) return false;
    }
    return true;
}

}  // namespace fuzzing
