// CMIOSocketServiceHost: the camera extension process's side of the camera transport. Each device of a
// published provider is served on its own socket (CameraEndpoint) to host processes of the same user
// (others are refused when they connect); every host connection is one extension client, with the
// process identifier its credentials give. It keeps the rules of the in-process object model:
// - every source call runs on the provider's queue (posted from the socket thread, answered from there);
// - an announced property value is what host reads return until a host writes the property, and the
//   announcement reaches every host that listens to it, carrying the value;
// - a host that starts a stream joins its streaming clients after authorizedToStartStream and the
//   source's start; a host that goes away (dies, closes its socket, sends a malformed message) is
//   removed: its streams are stopped, its queues detached, its client disconnected, its frames and buffer
//   references dropped.
// Accepting: a host must say hello within kFirstMessageWait of connecting; until then it waits in the local
// socket server (LocalSocketServer), which holds kMaxWaiting such hosts and lets the one idle longest go
// for a newcomer, so connections that never speak cannot lock real hosts out. A host that said hello is a
// client (at most kMaxClients); when that many are served, the client idle longest (by its last message)
// that holds no started stream is let go for the newcomer (the listeners' rule, EvictionRule.h), so hosts
// that greet and stay idle cannot lock real ones out either. When every client holds a started stream the
// newcomer is told the camera is busy (a `busy` message in place of the welcome) and closed. Refusals,
// evictions and ended connections are reported at most once per ThrottledReport::kInterval each, with the
// count held back. Frames: a producer's buffers are mapped once and forwarded by reference; each sample the
// extension holds of one refers to the producer's buffer through a lease, and when the last lease of a queued
// frame goes the producer is told the buffer is released. Viewers get the buffers the stream sends the
// same way; a viewer holding kMaxFramesInFlight frames, or whose socket is full, loses frames; the stream
// and other viewers never wait for it. What a host holding a started stream sends (releases, frames, its
// requests) is read at the loop's next timer turn when one is due soon (a lazy connection, SocketLoop),
// so a frame tick reads it all at once.
// Threading: thread-safe; announcements may come from any thread and never block.
// Lifetime: shared; install it with CMIOSetExtensionServiceHost and keep it for the life of the process.
// Destruction closes the sockets (hosts see the camera go) and ends the socket thread (joined, or, when the
// last reference drops on that thread, ended from a short-lived one).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/cmio/extension/ExtensionDevice.h"
#include "Platform/cmio/socket/BufferTables.h"
#include "Platform/cmio/socket/SocketConnection.h"
#include "Platform/cmio/socket/SocketLoop.h"
#include "Platform/localsocket/LocalSocketServer.h"
#include "Platform/localsocket/OwnedSocketName.h"
#include "Platform/localsocket/ThrottledReport.h"

class CMIOSocketServiceHost final : public CMIOExtensionServiceHost,
                                    public CMIOExtensionServiceLink,
                                    public std::enable_shared_from_this<CMIOSocketServiceHost> {
  public:
    static constexpr std::size_t kMaxFramesInFlight = 4;
    static constexpr std::size_t kMaxClients = 64;
    static constexpr std::size_t kMaxWaiting = 64;

    static std::shared_ptr<CMIOSocketServiceHost> make();
    ~CMIOSocketServiceHost() override;

    // Throws platform::PlatformError when a device's socket cannot be made (EADDRINUSE: already served).
    void publish(const std::shared_ptr<CMIOExtensionProvider>& provider) override;
    void propertiesChanged(CMIOObjectID object, const CMIOExtensionPropertyStates& states) override;
    void scheduledOutputChanged(CMIOObjectID stream, const CMIOExtensionScheduledOutput& output) override;

    // The thread that serves the sockets, also an executor and a clock: a program that runs its queues and
    // timers there (its runtime's pool and clock) forwards a frame without handing it between threads.
    cmiosocket::SocketLoop& loop() const { return *loop_; }

    std::vector<std::filesystem::path> socketPaths() const;
    std::size_t clientCount() const;
    // Frames not delivered to a viewer because it was behind.
    std::uint64_t droppedFrames() const;
    // Frames delivered to viewers that they have not released yet.
    std::size_t framesHeldByViewers() const;

    struct Client;

  private:
    struct Served {
        std::shared_ptr<CMIOExtensionProvider> provider;
        std::shared_ptr<CMIOExtensionDevice> device;
        std::filesystem::path path;
        platform::localsocket::OwnedSocketName name;
        std::unique_ptr<platform::localsocket::LocalSocketServer> server;  // until a host's hello
    };
    class Greeting;
    CMIOSocketServiceHost() = default;
    // On the server's thread: a host's first message; a hello from a process of this user makes it a
    // client, served on the socket thread from then on.
    void greeted(Served& served, platform::localsocket::LocalPeer& peer, std::string_view bytes);
    void received(const std::shared_ptr<Client>& client, cmiosocket::Message&& message,
                  cmiosocket::FileDescriptor descriptor);
    void answer(const std::shared_ptr<Client>& client, const cmiosocket::Message& request);
    void enqueue(const std::shared_ptr<Client>& client, const cmiosocket::Message& message,
                 cmiosocket::FileDescriptor descriptor);
    void deliver(const std::shared_ptr<Client>& client, const std::shared_ptr<CMIOExtensionStream>& stream);
    void ended(const std::shared_ptr<Client>& client);
    // Whether a newcomer may become a client: at once below kMaxClients, else after letting go of the client
    // idle longest that holds no started stream.
    bool makeRoom();

    mutable std::mutex mutex_;  // guards the fields below
    std::vector<std::unique_ptr<Served>> served_;
    std::vector<std::shared_ptr<Client>> clients_;
    std::map<std::pair<CMIOObjectID, std::string>, platform::PlistValue> announced_;
    std::uint64_t dropped_ = 0;
    platform::localsocket::ThrottledReport refusedReport_, evictedReport_, endedReport_;
    std::unique_ptr<cmiosocket::SocketLoop> loop_;  // last: its thread ends first
};
