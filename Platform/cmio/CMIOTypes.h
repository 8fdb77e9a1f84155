// The values of the camera object model as hosts address it: object identifiers, property addresses,
// selectors, scopes and statuses, in the manner of the platform's CoreMediaIO hardware interface.
// Threading: plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/coremedia/MediaTypes.h"

using CMIOObjectID = std::uint32_t;
using CMIODeviceID = CMIOObjectID;
using CMIOStreamID = CMIOObjectID;
using CMIOObjectPropertySelector = std::uint32_t;
using CMIOObjectPropertyScope = std::uint32_t;
using CMIOObjectPropertyElement = std::uint32_t;

struct CMIOObjectPropertyAddress {
    CMIOObjectPropertySelector mSelector = 0;
    CMIOObjectPropertyScope mScope = 0;
    CMIOObjectPropertyElement mElement = 0;
    bool operator==(const CMIOObjectPropertyAddress&) const = default;
};

inline constexpr CMIOObjectID kCMIOObjectUnknown = 0;
inline constexpr CMIOObjectID kCMIOObjectSystemObject = 1;

inline constexpr CMIOObjectPropertyScope kCMIOObjectPropertyScopeGlobal = fourCC("glob");
inline constexpr CMIOObjectPropertyElement kCMIOObjectPropertyElementMain = 0;

// Platform selectors the object model answers itself.
inline constexpr CMIOObjectPropertySelector kCMIOObjectPropertyOwnedObjects = fourCC("ownd");
inline constexpr CMIOObjectPropertySelector kCMIOObjectPropertyName = fourCC("lnam");
inline constexpr CMIOObjectPropertySelector kCMIODevicePropertyDeviceUID = fourCC("uid ");
inline constexpr CMIOObjectPropertySelector kCMIODevicePropertyStreams = fourCC("stm#");
// A device's liveness: 1 while its camera runs, 0 while it is down (a camera process between restarts).
inline constexpr CMIOObjectPropertySelector kCMIODevicePropertyDeviceIsAlive = fourCC("livn");

// Statuses.
inline constexpr OSStatus kCMIOHardwareNoError = 0;
inline constexpr OSStatus kCMIOHardwareNotRunningError = static_cast<OSStatus>(fourCC("stop"));
inline constexpr OSStatus kCMIOHardwareUnspecifiedError = static_cast<OSStatus>(fourCC("what"));
inline constexpr OSStatus kCMIOHardwareUnknownPropertyError = static_cast<OSStatus>(fourCC("who?"));
inline constexpr OSStatus kCMIOHardwareBadPropertySizeError = static_cast<OSStatus>(fourCC("!siz"));
inline constexpr OSStatus kCMIOHardwareIllegalOperationError = static_cast<OSStatus>(fourCC("nope"));
inline constexpr OSStatus kCMIOHardwareBadObjectError = static_cast<OSStatus>(fourCC("!obj"));
inline constexpr OSStatus kCMIOHardwareBadDeviceError = static_cast<OSStatus>(fourCC("!dev"));
inline constexpr OSStatus kCMIOHardwareBadStreamError = static_cast<OSStatus>(fourCC("!str"));
inline constexpr OSStatus kCMIOHardwareUnsupportedOperationError = static_cast<OSStatus>(fourCC("unop"));

// A property-listener block. Blocks are objects: removal finds a registration by the same block (pointer)
// and the same queue, as the platform matches blocks.
using CMIOObjectPropertyListenerBlock = std::shared_ptr<
    const std::function<void(std::uint32_t count, const CMIOObjectPropertyAddress* addresses)>>;

inline CMIOObjectPropertyListenerBlock makeCMIOListenerBlock(
    std::function<void(std::uint32_t, const CMIOObjectPropertyAddress*)> body) {
    return std::make_shared<const std::function<void(std::uint32_t, const CMIOObjectPropertyAddress*)>>(
        std::move(body));
}

// Called when a stream's buffer queue changed: the stream, a token for the changed entry (may be null) and
// the context given when the queue was copied.
using CMIODeviceStreamQueueAlteredProc = void (*)(CMIOStreamID streamID, void* token, void* refCon);
