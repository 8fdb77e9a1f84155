// The errors an XPC connection hands to the error handlers of its proxies, in the platform's Cocoa domain:
// interrupted (4097: the peer went away, the connection may be used again), invalid (4099: the connection
// can never be used again) and refused (4101: this message was refused: a selector the interface lacks,
// arguments or reply values of the wrong classes, a message too large, a reply block dropped unanswered).
// Threading: plain values.
#pragma once

#include <string>

#include "Platform/foundation/PlatformError.h"

namespace platform {

enum XPCErrorCode : std::int64_t {
    kXPCConnectionInterrupted = 4097,
    kXPCConnectionInvalid = 4099,
    kXPCConnectionReplyInvalid = 4101,
};

inline PlatformError xpcError(XPCErrorCode code, const std::string& debugDescription) {
    return PlatformError(kNSCocoaErrorDomain, code, {{kNSDebugDescriptionErrorKey, debugDescription}});
}

}  // namespace platform
