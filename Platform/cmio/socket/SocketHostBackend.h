// CMIOSocketHostBackend: a host process's side of the camera transport, the CMIOHostBackend a host program
// installs (ScopedCMIOHostBackend) to reach cameras running in other processes. It finds cameras by the
// sockets in the camera folder: when the system object's owned objects are read, and when a socket is made
// there (watched with inotify). Each camera gets object identifiers of this process at its first welcome and
// keeps them, and this host's listeners, subscriptions, queues and started streams, for the life of the
// backend: when the camera's process ends its calls answer 'stop', and when it serves its socket again the
// backend connects again and restores them (HostCamera). A read of the owned objects waits (at most
// kFirstLookupWait, without holding a lock others need) only for cameras never welcomed whose first
// attempt is under way; a socket nobody serves is a camera that is not running, and one never seen
// running is absent.
// The device's names, identity, streams and liveness ('livn': 0 while its camera is down, its listeners
// told when it goes down and when it is back) are answered here; a stream's custom properties, listener
// subscriptions, queues and starts go to the camera and wait (bounded, kReplyTimeout) for its answer, which
// the backend's own socket thread receives: a call never needs the caller's queue to complete.
// Queues: a sink stream's queue is this process's copy; what a host puts into it crosses to the camera
// (a buffer's memory once, later by reference), and leaves the copy when the camera took it; the
// backend holds each buffer until the camera released it, so a producer may reuse a buffer once only its
// own reference is left. A source stream's queue receives the frames the camera sends (oldest dropped when
// full); a frame's memory is mapped once, read-only, and the camera is told when this process dropped a
// frame.
// Threading: every member from any thread except this backend's queues (its socket thread, its
// notification queue). Listener blocks run on their queue (the notification queue when none), queue-altered
// procs on the notification queue.
// A program with a loop for its sockets (LocalSocketLoop::setProcessLoop) starts the socket thread only once
// a camera's socket is there.
// Lifetime: shared. Destruction closes every connection (the cameras remove this process as a client:
// its streams stop) and ends the socket thread (joined, or ended from a short-lived thread when the last
// reference drops on it); the last reference must not drop on the notification queue. Blocks and procs still
// queued are dropped with the notification queue.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/cmio/HostBackend.h"
#include "Platform/cmio/socket/SocketHostCamera.h"
#include "Platform/localsocket/LocalSocketLoop.h"

class CMIOSocketHostBackend final : public CMIOHostBackend,
                                    public std::enable_shared_from_this<CMIOSocketHostBackend> {
  public:
    static constexpr auto kReplyTimeout = cmiosocket::HostCamera::kReplyTimeout;
    static constexpr std::chrono::seconds kFirstLookupWait{2};

    static std::shared_ptr<CMIOSocketHostBackend> make();
    ~CMIOSocketHostBackend() override;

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

    // The scheduled outputs the camera announced for a sink stream this process queues into (latest 256).
    std::vector<CMIOExtensionScheduledOutput> scheduledOutputs(CMIOStreamID stream) const;
    // Buffers this process queued that a camera still holds.
    std::size_t buffersHeldByCameras() const;
    // How the camera of `object` (its provider, device or a stream) stands now; nothing for an object of
    // no camera. A tool says so when its camera goes down and comes back.
    std::optional<cmiosocket::HostCamera::State> cameraState(CMIOObjectID object) const;
    // Whether a camera that is running turned this host away as busy (a lookup found no camera because of
    // it).
    bool anyCameraBusy() const;

  private:
    CMIOSocketHostBackend();
    void watchFolder();
    // The socket thread, started at the first camera (at once without a program's loop).
    cmiosocket::SocketLoop* startLoop();
    // Takes in the sockets present (`lookup`: for a read of the owned objects, which then waits as above).
    void discover(bool lookup);
    // On the socket thread: what the inotify watch reports.
    void folderChanged();
    // On the socket thread: attempts and deadlines of every camera; arms the timer for the next.
    void step();
    struct Found {
        std::shared_ptr<cmiosocket::HostCamera> camera;
        int kind = 0;  // 1 provider, 2 device, 3 stream
        std::size_t stream = 0;
    };
    std::optional<Found> find(CMIOObjectID object) const;
    OSStatus readLocal(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                       platform::PlistValue* value);

    std::shared_ptr<cmiosocket::HostShared> shared_ = std::make_shared<cmiosocket::HostShared>();
    mutable std::mutex mutex_;  // guards the cameras
    std::map<std::filesystem::path, std::shared_ptr<cmiosocket::HostCamera>> cameras_;
    std::filesystem::path folder_;      // the camera folder, once watched
    cmiosocket::FileDescriptor watch_;  // inotify on the camera folder
    cmiosocket::FileDescriptor timer_;  // the next attempt or deadline
    // The program's loop (LocalSocketLoop::processLoop) when it has one: it waits on the folder until the
    // first camera's socket appears, so a host with no camera runs no socket thread.
    std::shared_ptr<platform::localsocket::LocalSocketLoop> folderLoop_;
    std::mutex loopMutex_;                          // guards loop_ while it is made
    std::unique_ptr<cmiosocket::SocketLoop> loop_;  // last: its thread ends first
};
