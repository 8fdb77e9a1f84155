// InProcessCMIO: the camera object model with both faces in one process, for tests. Extensions publish
// their providers to it (it is a CMIOExtensionServiceHost); each host process is a session
// (connectHost(pid)), a CMIOHostBackend to install for the host face. Values cross as the platform copies
// them (texts and numbers by value); sample buffers are shared by reference.
// Platform behaviour it keeps: a property change an extension announces carries its value, and host reads
// of that property return the last announced value until a host next writes it; the objects of the model
// are the system object (1), each provider (owning its devices), its devices (owning their streams) and
// their streams; a host starting a stream becomes one of its streaming clients (with the session's process
// identifier) after the stream source's authorizedToStartStream and startStream.
// Queues, and the rules that keep them free of deadlocks:
// - every source call runs on its provider's queue, synchronously for the calling host thread; no lock of
//   this object is held meanwhile, and a host call made on a provider's queue aborts;
// - announcements (property changes, buffer-queue changes) never run host code on the announcing thread:
//   listener blocks are posted to their queues and queue-altered procs to the session's notification queue;
// - a listener registration is removed under the same lock that posting holds, so once removal returns no
//   new call of the block is queued.
// Threading: every member is thread-safe.
// Lifetime: shared. A session ends when its last reference goes: its streams are stopped, its queues
// detached, its clients disconnected and its listener registrations removed; queued notifications for it
// are dropped with its queue. The last reference of a session must not drop on a provider's queue.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/cmio/HostBackend.h"
#include "Platform/cmio/extension/ExtensionDevice.h"

class InProcessCMIO : public CMIOExtensionServiceHost,
                      public CMIOExtensionServiceLink,
                      public std::enable_shared_from_this<InProcessCMIO> {
  public:
    static std::shared_ptr<InProcessCMIO> make();
    ~InProcessCMIO() override;

    // CMIOExtensionServiceHost
    void publish(const std::shared_ptr<CMIOExtensionProvider>& provider) override;
    void withdraw(const std::shared_ptr<CMIOExtensionProvider>& provider);

    // A host process with this process identifier.
    std::shared_ptr<CMIOHostBackend> connectHost(std::int32_t pid);

    // The scheduled outputs a stream announced, oldest first (the latest 256).
    std::vector<CMIOExtensionScheduledOutput> scheduledOutputs(CMIOStreamID stream) const;

    // CMIOExtensionServiceLink
    void propertiesChanged(CMIOObjectID object, const CMIOExtensionPropertyStates& states) override;
    void scheduledOutputChanged(CMIOObjectID stream, const CMIOExtensionScheduledOutput& output) override;

    struct Target {
        enum class Kind { system, provider, device, stream } kind = Kind::system;
        std::shared_ptr<CMIOExtensionProvider> provider;
        std::shared_ptr<CMIOExtensionDevice> device;
        std::shared_ptr<CMIOExtensionStream> stream;
    };
    // The object with this identifier among the published ones.
    std::optional<Target> resolve(CMIOObjectID object) const;

    // ---- Used by the sessions. ----
    struct Registration {
        std::uint64_t session;
        CMIOObjectID object;
        CMIOObjectPropertyAddress address;
        rt::Executor* queue;
        CMIOObjectPropertyListenerBlock block;
    };
    void addRegistration(Registration registration);
    bool removeRegistration(std::uint64_t session, CMIOObjectID object,
                            const CMIOObjectPropertyAddress& address, rt::Executor* queue,
                            const CMIOObjectPropertyListenerBlock& block);
    void removeRegistrations(std::uint64_t session);
    std::optional<platform::PlistValue> announcedValue(CMIOObjectID object,
                                                       const CMIOExtensionProperty& property) const;
    void forgetAnnouncedValue(CMIOObjectID object, const CMIOExtensionProperty& property);

  private:
    InProcessCMIO() = default;
    void notifyLocked(CMIOObjectID object, const CMIOObjectPropertyAddress& address);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<CMIOExtensionProvider>> providers_;
    std::vector<Registration> registrations_;
    std::map<std::pair<CMIOObjectID, std::string>, platform::PlistValue> announced_;
    std::map<CMIOStreamID, std::vector<CMIOExtensionScheduledOutput>> scheduledOutputs_;
    std::uint64_t nextSession_ = 1;
    friend class InProcessHostSession;
};
