// The host face of the camera object model: the C-style calls through which a host program finds the
// virtual camera, reads and writes its properties, listens to their changes, takes a stream's buffer
// queue and starts and stops streams, in the manner of the platform's CoreMediaIO hardware interface.
// Each call goes to the installed CMIOHostBackend (HostBackend.h).
// Property data is laid out as its selector says (CMIOPropertyLayoutOf, HostBackend.h), whatever value the
// camera answers: a value that does not fit the layout fails the read ('what'). The owned objects and a
// device's streams are a packed array of 32-bit identifiers; a buffer shorter than the list receives the
// identifiers that fit. A name or a device's identity is one string reference (CFStringRef), and a camera's
// answer of another kind fails the read. Every other property is one object reference (CFStringRef /
// CFNumberRef, CFObjects.h) in the first machine word of the data; a read hands the caller one reference,
// which the caller releases (CFRelease). A write passes a pointer to the caller's reference and takes none.
// Qualifiers are not supported and are ignored.
// Threading: any thread except the backend's own queues; listener blocks run on the queue given.
#pragma once

#include "Platform/cmio/CMIOTypes.h"
#include "Platform/coremedia/SimpleQueue.h"
#include "Platform/runtime/DispatchQueue.h"

bool CMIOObjectHasProperty(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address);
OSStatus CMIOObjectIsPropertySettable(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                      bool* isSettable);
OSStatus CMIOObjectGetPropertyDataSize(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                       std::uint32_t qualifierDataSize, const void* qualifierData,
                                       std::uint32_t* dataSize);
OSStatus CMIOObjectGetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                   std::uint32_t qualifierDataSize, const void* qualifierData,
                                   std::uint32_t dataSize, std::uint32_t* dataUsed, void* data);
OSStatus CMIOObjectSetPropertyData(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                   std::uint32_t qualifierDataSize, const void* qualifierData,
                                   std::uint32_t dataSize, const void* data);

// The block runs on `queue` (null: the backend's notification queue) with the changed address, for every
// change until it is removed. Remove a registration before its queue goes away; after removal returns
// no new call of the block is queued.
OSStatus CMIOObjectAddPropertyListenerBlock(CMIOObjectID objectID, const CMIOObjectPropertyAddress* address,
                                            rt::DispatchQueue* queue, CMIOObjectPropertyListenerBlock block);
OSStatus CMIOObjectRemovePropertyListenerBlock(CMIOObjectID objectID,
                                               const CMIOObjectPropertyAddress* address,
                                               rt::DispatchQueue* queue,
                                               const CMIOObjectPropertyListenerBlock& block);

// The stream's buffer queue: for a sink stream the queue the host fills, for a source stream the queue
// the stream fills. `proc` (may be null) runs on the backend's notification queue when the queue changed.
OSStatus CMIOStreamCopyBufferQueue(CMIOStreamID streamID, CMIODeviceStreamQueueAlteredProc proc, void* refCon,
                                   CMSimpleQueueRef* queue);
OSStatus CMIODeviceStartStream(CMIODeviceID deviceID, CMIOStreamID streamID);
OSStatus CMIODeviceStopStream(CMIODeviceID deviceID, CMIOStreamID streamID);
