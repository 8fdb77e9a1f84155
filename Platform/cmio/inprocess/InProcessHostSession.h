// InProcessHostSession: one host process's view of an InProcessCMIO: the host backend a host program
// installs. It keeps the process's extension clients (one per provider, connected on first contact), the
// streams it started, the buffer queues it copied and its listener registrations.
// Threading: every member is thread-safe; see InProcessCMIO.h for the queue rules.
// Lifetime: see InProcessCMIO.h (what ending a session does). Queue-altered procs run on the session's
// notification queue; those still queued when the session ends are dropped.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/cmio/inprocess/InProcessCMIO.h"

class InProcessHostSession final : public CMIOHostBackend {
  public:
    InProcessHostSession(std::shared_ptr<InProcessCMIO> system, std::uint64_t id, std::int32_t pid);
    ~InProcessHostSession() override;

    bool hasProperty(CMIOObjectID object, const CMIOObjectPropertyAddress& address) override;
    OSStatus isPropertySettable(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                bool& settable) override;
    OSStatus getPropertyDataSize(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                 std::uint32_t& size) override;
    OSStatus getPropertyData(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                             platform::PlistValue& value) override;
    OSStatus setPropertyData(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                             const platform::PlistValue& value) override;
    OSStatus addPropertyListener(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                 rt::Executor* queue, CMIOObjectPropertyListenerBlock block) override;
    OSStatus removePropertyListener(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                    rt::Executor* queue,
                                    const CMIOObjectPropertyListenerBlock& block) override;
    OSStatus copyBufferQueue(CMIOStreamID stream, CMIODeviceStreamQueueAlteredProc proc, void* refCon,
                             CMSimpleQueueRef& queue) override;
    OSStatus startStream(CMIODeviceID device, CMIOStreamID stream) override;
    OSStatus stopStream(CMIODeviceID device, CMIOStreamID stream) override;

    std::int32_t pid() const { return pid_; }

  private:
    // Reads a property: `value` null only asks whether the object has it.
    OSStatus read(CMIOObjectID object, const CMIOObjectPropertyAddress& address, platform::PlistValue* value);
    OSStatus clientFor(const std::shared_ptr<CMIOExtensionProvider>& provider,
                       CMIOExtensionClientRef& client);
    // The stream `streamID` of device `deviceID` and this process's client of its provider.
    OSStatus streamOfDevice(CMIODeviceID deviceID, CMIOStreamID streamID, InProcessCMIO::Target& target,
                            CMIOExtensionClientRef& client);

    // What outlives the session for calls already under way: the notification queue.
    struct Core {
        rt::DispatchQueue notifications;
        explicit Core(std::string label) : notifications(std::move(label)) {}
    };

    const std::shared_ptr<InProcessCMIO> system_;
    const std::uint64_t id_;
    const std::int32_t pid_;
    std::shared_ptr<Core> core_;
    std::mutex mutex_;  // guards the fields below; never held across a source call
    std::map<CMIOObjectID, CMIOExtensionClientRef> clients_;  // by provider
    std::vector<std::pair<std::weak_ptr<CMIOExtensionStream>, CMIOExtensionClientRef>> attached_;
};
