// CMIOHostBackend: the seam between the host face of the camera object model (the C-style calls in
// HostFace.h) and whatever carries them to the camera extension. The in-process backend
// (InProcessCMIO) serves tests; a backend over a socket to the extension process goes behind the same
// interface. Values cross as property-list values, copied as the platform copies them: texts, numbers and
// lists of object identifiers.
// One backend is installed for the process at a time (CMIOSetHostBackend / ScopedCMIOHostBackend); a
// backend stands for one host process, whose streams and listeners it keeps.
// Threading: every member may be called from any thread except a backend's own queues (a synchronous call
// from there aborts rather than deadlock). Listener blocks and queue-altered procs never run on the
// calling thread: they are posted to the queue given at registration, or the backend's notification queue.
// Lifetime: held by shared references; installing another backend does not end calls under way.
#pragma once

#include <memory>
#include <optional>

#include "Platform/cmio/CMIOTypes.h"
#include "Platform/coremedia/SimpleQueue.h"
#include "Platform/foundation/PropertyList.h"
#include "Platform/runtime/Executor.h"

class CMIOHostBackend {
  public:
    virtual ~CMIOHostBackend() = default;

    virtual bool hasProperty(CMIOObjectID object, const CMIOObjectPropertyAddress& address) = 0;
    virtual OSStatus isPropertySettable(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                        bool& settable) = 0;
    // The size of the property's data as the host face lays it out (CMIOPropertyLayoutOf): four bytes per
    // identifier for an identifier list, one object reference for any other property.
    virtual OSStatus getPropertyDataSize(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                         std::uint32_t& size) = 0;
    virtual OSStatus getPropertyData(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                     platform::PlistValue& value) = 0;
    virtual OSStatus setPropertyData(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                     const platform::PlistValue& value) = 0;

    // `queue` null: the backend's notification queue. '!obj' for an object that does not exist.
    virtual OSStatus addPropertyListener(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                         rt::Executor* queue, CMIOObjectPropertyListenerBlock block) = 0;
    virtual OSStatus removePropertyListener(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                            rt::Executor* queue,
                                            const CMIOObjectPropertyListenerBlock& block) = 0;

    // The stream's queue; `proc` is called with `refCon` when the queue changes. Called again without a proc
    // once the queue was taken, it releases the queue's proc: once that call, or a stopStream of the stream,
    // has returned, the proc is not called with `refCon` again (after a stop: until the stream starts again),
    // so the caller may destroy its context.
    virtual OSStatus copyBufferQueue(CMIOStreamID stream, CMIODeviceStreamQueueAlteredProc proc, void* refCon,
                                     CMSimpleQueueRef& queue) = 0;
    virtual OSStatus startStream(CMIODeviceID device, CMIOStreamID stream) = 0;
    virtual OSStatus stopStream(CMIODeviceID device, CMIOStreamID stream) = 0;
};

// The backend the host face uses; null when none is installed (every call then reports 'stop').
std::shared_ptr<CMIOHostBackend> CMIOCurrentHostBackend();
// Installs `backend` (null: none) and returns the one it replaces.
std::shared_ptr<CMIOHostBackend> CMIOSetHostBackend(std::shared_ptr<CMIOHostBackend> backend);

class ScopedCMIOHostBackend {
  public:
    explicit ScopedCMIOHostBackend(std::shared_ptr<CMIOHostBackend> backend)
        : previous_(CMIOSetHostBackend(std::move(backend))) {}
    ~ScopedCMIOHostBackend() { CMIOSetHostBackend(std::move(previous_)); }
    ScopedCMIOHostBackend(const ScopedCMIOHostBackend&) = delete;
    ScopedCMIOHostBackend& operator=(const ScopedCMIOHostBackend&) = delete;

  private:
    std::shared_ptr<CMIOHostBackend> previous_;
};

// How the host face lays out a property's data. The selector decides, never the kind of value a peer
// sends: the owned objects ('ownd') and a device's streams ('stm#') are packed 32-bit identifiers, a name
// ('lnam') and a device's identity ('uid ') one text reference, every other property one object reference
// (a text or a number).
enum class CMIOPropertyLayout { objectIdentifiers, text, objectReference };
CMIOPropertyLayout CMIOPropertyLayoutOf(CMIOObjectPropertySelector selector);

// The data size the host face lays `value` out in for the property `selector` (see getPropertyDataSize);
// absent for a value that does not fit the selector's layout (a list for a text, a text for a list, a number
// for a name).
std::optional<std::uint32_t> CMIOPropertyDataSize(CMIOObjectPropertySelector selector,
                                                  const platform::PlistValue& value);
