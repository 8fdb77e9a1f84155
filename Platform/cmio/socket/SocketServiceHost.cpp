/*
 * Offers the devices of a camera provider to other processes over local sockets, one listening
 * socket for each device. A peer's first message has to be a hello; its socket then moves from the
 * greeting server to the loop, and a Client holds its state from there on. Messages arrive on the
 * loop thread: frames and releases are handled there, while requests, the connecting and the final
 * undoing run as jobs on the provider's queue, whose order they rely on. Outgoing frames leave in
 * deliver(), called when a stream's queue is altered. The host's mutex may be held while a
 * client's is taken, so code that holds a client's mutex must not take the host's.
 */
#include "Platform/cmio/socket/SocketServiceHost.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "Platform/cmio/HostBackend.h"
#include "Platform/localsocket/EvictionRule.h"
#include "Platform/localsocket/SocketIO.h"
#include "Platform/runtime/Diagnostics.h"

using cmiosocket::FileDescriptor;
using cmiosocket::Kind;
using cmiosocket::Message;
using cmiosocket::Op;

// One greeted process. The client list and the jobs queued for it share ownership; the callbacks
// of its own connection hold it weakly, since the client owns that connection and strong
// references would form a cycle.
struct CMIOSocketServiceHost::Client {
    std::shared_ptr<cmiosocket::SocketConnection> connection;
    std::shared_ptr<CMIOExtensionProvider> provider;
    std::shared_ptr<CMIOExtensionDevice> device;
    cmiosocket::ReceivedBuffers producers;  // socket thread only
    std::mutex mutex;                       // guards the fields below
    // Null until the source's connectClient returned without throwing; answer() closes the
    // connection if it still finds null, and the undoing in ended() skips such a client.
    CMIOExtensionClientRef client;          // once connected
    // Set once, by ended(): from then on deliver() drops frames for it and a connect job that has
    // not run yet does nothing.
    bool ended = false;
    // Object and selector only: a change is reported whatever scope or element the subscription
    // named.
    std::set<std::pair<CMIOObjectID, std::uint32_t>> subscriptions;
    // Streams whose queue it took with copyQueue; scheduled output notices go to these alone.
    std::set<CMIOObjectID> attached;
    cmiosocket::SentBuffers sent;
    // Frames sent and not yet released, by frame ID. The reference kept here holds the sample
    // until the viewer's release message or the end of the connection.
    std::map<std::uint64_t, CMSampleBufferRef> inFlight;
    std::uint64_t nextFrame = 1;
    // When its last message came; the streams it started and has not stopped (while any, it is kept).
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    // While this is non-empty, makeRoom() passes the client over and its connection stays lazy.
    std::set<CMIOObjectID> started;

    // Hands out a copy taken under the lock, so callers can go on to call the source or the stream
    // with no mutex held.
    CMIOExtensionClientRef extensionClient() {
        std::lock_guard lock(mutex);
        return client;
    }
};

namespace {

// Used for source streams, and for sinks that do not state a queue size.
constexpr std::int32_t kSourceQueueCapacity = 8;
constexpr std::int64_t kMaximumSinkQueueCapacity = 64;

// The status goes through 32 unsigned bits, so a negative one is not sign-extended over the wider
// field: -50 travels as 4294967246. The ID is the request's own, by which the reply is matched.
Message replyTo(std::uint64_t id, OSStatus status, const platform::PlistValue* value = nullptr) {
    Message reply;
    reply.kind = Kind::reply;
    reply.fields[0] = id;
    reply.fields[1] = static_cast<std::uint32_t>(status);
    if (value) reply.text = cmiosocket::valueText(*value);
    return reply;
}

// The device tree of the welcome message, from which a host learns the object IDs that its
// requests name. The uid is the legacy device ID where there is one, otherwise the device's UUID.
std::string treeText(const CMIOExtensionProvider& provider, const CMIOExtensionDevice& device) {
    nlohmann::json streams = nlohmann::json::array();
    for (const auto& stream : device.streams()) {
        streams.push_back({{"id", stream->objectID()},
                           {"name", stream->localizedName()},
                           {"sink", stream->direction() == CMIOExtensionStreamDirection::sink}});
    }
    return nlohmann::json{{"provider", provider.objectID()},
                          {"device",
                           {{"id", device.objectID()},
                            {"name", device.localizedName()},
                            {"uid", device.legacyDeviceID().value_or(device.deviceID().uuidString())},
                            {"streams", streams}}}}
        .dump();
}

}  // namespace

// The host has to be owned by a shared_ptr, because publish() and the callbacks take
// weak_from_this(); this is why construction goes through here.
std::shared_ptr<CMIOSocketServiceHost> CMIOSocketServiceHost::make() {
    auto host = std::shared_ptr<CMIOSocketServiceHost>(new CMIOSocketServiceHost());
    host->loop_ = std::make_unique<cmiosocket::SocketLoop>("CMIOSocketServiceHost");
    return host;
}

// The hello handler of one waiting host.
class CMIOSocketServiceHost::Greeting final : public platform::localsocket::PeerHandler {
  public:
    // `served` is a plain pointer into the host's list. The host's destructor ends each server
    // before it lets the Served objects go, so the pointer outlives the greetings.
    Greeting(std::weak_ptr<CMIOSocketServiceHost> host, Served* served)
        : host_(std::move(host)), served_(served) {}
    void received(platform::localsocket::LocalPeer& peer, std::string_view bytes,
                  std::vector<platform::localsocket::FileDescriptor>) override {
        // The strong reference keeps the host, and with it the Served, alive for the length of the
        // call. With the host gone there is nobody to greet, so the peer is closed.
        if (auto host = host_.lock()) return host->greeted(*served_, peer, bytes);
        peer.close();
    }

  private:
    std::weak_ptr<CMIOSocketServiceHost> host_;
    Served* served_;
};

// The order matters: the servers go first because their handlers point into `served`, then the
// loop with its connections, and the Served objects themselves last.
CMIOSocketServiceHost::~CMIOSocketServiceHost() {
    std::vector<std::unique_ptr<Served>> served;
    {
        std::lock_guard lock(mutex_);
        served.swap(served_);
    }
    for (auto& each : served) each->server.reset();  // no hello is taken from here on
    // The last reference may be one that a connection callback took on the loop's own thread,
    // which cannot join itself; end() covers that case as well.
    cmiosocket::SocketLoop::end(std::move(loop_));
    for (auto& each : served) each->name.release();
}

// Opens one socket for each device the provider has at this moment. The provider gets a weak link,
// so it does not keep the host alive. A null provider is ignored.
void CMIOSocketServiceHost::publish(const std::shared_ptr<CMIOExtensionProvider>& provider) {
    if (!provider) return;
    provider->setLink(weak_from_this());
    for (const auto& device : provider->devices()) {
        auto listening = cmiosocket::listen(device->deviceID().uuidString());
        auto served = std::make_unique<Served>(
            Served{provider, device, listening.path, std::move(listening.name), nullptr});
        platform::localsocket::LocalSocketServer::Options options;
        options.name = "camera " + listening.path.filename().string();
        options.capacity = kMaxWaiting;
        options.maxRead = 4096;  // a hello is small; anything larger before it is refused
        options.log = [](const std::string& line) { rt::reportDiagnostic(line); };
        // The handler factory keeps the address of the Served. Moving the unique_ptr into the list
        // below leaves the object where it is, so the address stays valid.
        served->server = std::make_unique<platform::localsocket::LocalSocketServer>(
            platform::localsocket::FileDescriptor(listening.socket.release()),
            [weak = weak_from_this(), where = served.get()](platform::localsocket::LocalPeer&) {
                return std::make_unique<Greeting>(weak, where);
            },
            std::move(options));
        std::lock_guard lock(mutex_);
        served_.push_back(std::move(served));
    }
}

std::vector<std::filesystem::path> CMIOSocketServiceHost::socketPaths() const {
    std::lock_guard lock(mutex_);
    std::vector<std::filesystem::path> paths;
    for (const auto& served : served_) paths.push_back(served->path);
    return paths;
}

std::size_t CMIOSocketServiceHost::clientCount() const {
    std::lock_guard lock(mutex_);
    return clients_.size();
}

std::uint64_t CMIOSocketServiceHost::droppedFrames() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

// Sums over a copy of the list, locking one client at a time. Frames may be sent or released in
// between, so the total is not a picture of one instant.
std::size_t CMIOSocketServiceHost::framesHeldByViewers() const {
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard lock(mutex_);
        clients = clients_;
    }
    std::size_t count = 0;
    for (const auto& client : clients) {
        std::lock_guard lock(client->mutex);
        count += client->inFlight.size();
    }
    return count;
}

// Judges the first bytes of a waiting peer. The checks run from form to user to room, and only a
// peer that passes them all is detached from the greeting server.
void CMIOSocketServiceHost::greeted(Served& served, platform::localsocket::LocalPeer& peer,
                                    std::string_view bytes) {
    const auto identity = peer.identity();
    cmiosocket::PeerCredentials credentials;
    if (identity) credentials = {identity->pid(), identity->uid()};
    auto refuse = [&](const std::string& why) {
        refusedReport_.report("camera: refused process " + std::to_string(credentials.pid) + " of user " +
                              std::to_string(credentials.uid) + ": " + why);
        peer.close();
    };
    // Bytes that do not decode throw a CameraWireError, which becomes a refusal of this one peer
    // and does not reach the server.
    try {
        const auto hello =
            cmiosocket::decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (hello.kind != Kind::hello) return refuse("the first message is not a hello");
    } catch (const cmiosocket::CameraWireError& error) {
        return refuse(error.what());
    }
    if (!cmiosocket::peerAllowed(credentials, ::getuid())) return refuse("another user");
    // Asked after the other checks, so that a peer refused for its hello or its user never costs a
    // served client its place.
    if (!makeRoom()) {
        Message busy;
        busy.kind = Kind::busy;
        peer.send(cmiosocket::encode(busy));
        return refuse("busy: every host it serves holds a started stream");
    }
    // The descriptor now leaves the greeting server; from here the connection object owns it.
    auto socket = peer.detach();
    if (!socket) return;
    platform::localsocket::passCredentials(socket.get(), false, false);
    auto client = std::make_shared<Client>();
    client->connection =
        std::make_shared<cmiosocket::SocketConnection>(FileDescriptor(socket.release()), credentials);
    client->provider = served.provider;
    client->device = served.device;
    std::weak_ptr<Client> weakClient = client;
    client->connection->onMessage = [weak = weak_from_this(), weakClient](Message&& message,
                                                                          FileDescriptor descriptor) {
        auto self = weak.lock();
        auto client = weakClient.lock();
        if (self && client) self->received(client, std::move(message), std::move(descriptor));
    };
    client->connection->onClosed = [weak = weak_from_this(), weakClient] {
        auto self = weak.lock();
        auto client = weakClient.lock();
        if (self && client) self->ended(client);
    };
    {
        // Listed before it is connected, so it takes up one of the kMaxClients places from this
        // moment.
        std::lock_guard lock(mutex_);
        clients_.push_back(client);
    }
    // The host becomes an extension client on the provider's queue, then is welcomed with the device tree.
    auto fresh = std::make_shared<const CMIOExtensionClient>(platform::UUID::random(), credentials.pid);
    client->provider->queue().async([client, fresh] {
        {
            std::lock_guard lock(client->mutex);
            if (client->ended) return;  // left before it was connected: nothing to undo
        }
        // No lock is held while the source is called. If it throws, `client` stays null and the
        // connection closes, so ended() later finds nothing to disconnect.
        try {
            if (auto source = client->provider->source()) source->connectClient(fresh);
        } catch (...) {
            client->connection->close();
            return;
        }
        {
            // The connection may have ended while the source was busy. The reference is stored all
            // the same: the job ended() queues runs after this one and needs it to disconnect.
            std::lock_guard lock(client->mutex);
            client->client = fresh;
        }
        Message welcome;
        welcome.kind = Kind::welcome;
        welcome.text = treeText(*client->provider, *client->device);
        client->connection->send(welcome);
    });
    // Added last, when the connect job is already queued: the loop can only now read a request,
    // and the request's job lands behind the connect job. The other way round, answer() could find
    // no extension client and close the connection.
    loop_->add(client->connection);
}

// Makes sure there is a place for one more client: true at once below kMaxClients, otherwise by
// closing one that has no started stream. False means no client could be let go, and the caller
// answers busy.
bool CMIOSocketServiceHost::makeRoom() {
    std::shared_ptr<Client> idlest;
    {
        std::lock_guard lock(mutex_);
        if (clients_.size() < kMaxClients) return true;
        const auto found = platform::localsocket::peerToLetGo(
            clients_,
            [](const std::shared_ptr<Client>& client) {
                // Taken inside the host's mutex. This nesting fixes the lock order for the whole
                // class.
                std::lock_guard hold(client->mutex);
                return client->lastActivity;
            },
            [](const std::shared_ptr<Client>& client) {
                std::lock_guard hold(client->mutex);
                return client->ended || !client->started.empty();
            });
        if (found == clients_.end()) return false;
        idlest = *found;
        clients_.erase(found);  // its room is the newcomer's at once; ended() undoes the rest
    }
    evictedReport_.report("camera: let go of the host of process " +
                          std::to_string(idlest->connection->peer().pid) +
                          " for a newcomer: it was the idle longest and held no started stream");
    // Closed after the host's mutex is released. When ended() runs for this client, its erase from
    // the list finds nothing and the rest of the undoing goes ahead as usual.
    idlest->connection->close();
    return true;
}

// Runs on the loop thread for each message of a greeted client, so it must not wait for the
// source; what may call the source is queued to the provider.
void CMIOSocketServiceHost::received(const std::shared_ptr<Client>& client, Message&& message,
                                     FileDescriptor descriptor) {
    {
        std::lock_guard lock(client->mutex);
        // Every kind of message counts as activity, so a viewer that merely releases frames is not
        // idle.
        client->lastActivity = std::chrono::steady_clock::now();
    }
    auto refuse = [&](const std::string& why) {
        endedReport_.report("camera: connection of process " +
                            std::to_string(client->connection->peer().pid) + " ended: " + why);
        client->connection->close();
    };
    switch (message.kind) {
        case Kind::request:
            // The job holds the client strongly but the host weakly: a request still queued when
            // the host goes is dropped without an answer.
            client->provider->queue().async([weak = weak_from_this(), client, message = std::move(message)] {
                if (auto self = weak.lock()) self->answer(client, message);
            });
            return;
        // Handled at once, as `producers` belongs to this thread. A frame can therefore overtake a
        // request still queued: a producer has to wait for its copyQueue reply before it sends
        // frames, or enqueue() finds no queue and ends the connection.
        case Kind::enqueue:
            return enqueue(client, message, std::move(descriptor));
        case Kind::release: {
            // Declared before the lock guard because locals are destroyed in reverse order: the
            // mutex is unlocked first, then the reference goes.
            CMSampleBufferRef frame;  // released outside the lock
            std::lock_guard lock(client->mutex);
            auto found = client->inFlight.find(message.at(0));
            // An unknown or repeated frame ID is ignored and does not end the connection.
            if (found == client->inFlight.end()) return;
            frame = std::move(found->second);
            client->inFlight.erase(found);
            return;
        }
        case Kind::forget:
            client->producers.forget(message.at(0));
            return;
        default:
            return refuse("a message a host does not send");
    }
}

// Answers one request on the provider's queue. Field 0 is the request's ID, 1 the operation, 2 the
// stream and 3 to 5 the property address. A malformed value ends the connection, while an
// exception from the source becomes an error status in the reply.
void CMIOSocketServiceHost::answer(const std::shared_ptr<Client>& client, const Message& request) {
    const std::uint64_t id = request.at(0);
    const auto op = static_cast<Op>(request.at(1));
    const CMIOObjectPropertyAddress address{request.u32(3), request.u32(4), request.u32(5)};
    auto extensionClient = client->extensionClient();
    if (!extensionClient) return client->connection->close();
    // Values above 32 bits are turned away before they are narrowed, so 0x100000001 cannot pass
    // for stream 1.
    auto stream = request.at(2) <= 0xFFFFFFFFu ? client->device->stream(request.u32(2)) : nullptr;
    auto send = [&](OSStatus status, const platform::PlistValue* value = nullptr) {
        client->connection->send(replyTo(id, status, value));
    };
    if (!stream) return send(kCMIOHardwareBadObjectError);
    const CMIOObjectID object = stream->objectID();
    auto source = stream->source();
    if (!source) return send(kCMIOHardwareBadObjectError);
    try {
        switch (op) {
            case Op::has:
            case Op::settable:
            case Op::size:
            case Op::get:
            case Op::set: {
                const auto property = CMIOExtensionProperty::forAddress(address);
                if (!property || !source->availableProperties().contains(*property))
                    return send(kCMIOHardwareUnknownPropertyError);
                // Both questions get the same answer: a property that the source lists counts as
                // settable too.
                if (op == Op::has || op == Op::settable) {
                    const platform::PlistValue yes(true);
                    return send(kCMIOHardwareNoError, &yes);
                }
                if (op == Op::set) {
                    const auto value = cmiosocket::valueFrom(request.text);
                    {
                        // The remembered value goes before the source is called, since the source
                        // may announce a new one while it handles the set. Erasing afterwards
                        // would lose that announcement; not erasing would let a later get return
                        // the old value.
                        std::lock_guard lock(mutex_);
                        announced_.erase({object, property->name});
                    }
                    CMIOExtensionStreamProperties properties;
                    properties.setValue(*property, value);
                    source->setStreamProperties(properties);
                    return send(kCMIOHardwareNoError);
                }
                // The last announced value wins, and the source is asked only when there is none.
                // After an announcement of 30, a get returns 30 without a call to the source,
                // until a set erases it.
                std::optional<platform::PlistValue> result;
                {
                    std::lock_guard lock(mutex_);
                    auto found = announced_.find({object, property->name});
                    if (found != announced_.end()) result = found->second;
                }
                if (!result) {
                    const auto properties = source->streamProperties({*property});
                    // `found` points into `properties`, which ends with this block, so the value
                    // is copied out.
                    if (const auto* found = properties.value(*property)) result = *found;
                }
                if (!result) return send(kCMIOHardwareUnspecifiedError);
                if (op == Op::size) {
                    // The size is that of the value as property data for this selector, or 0 if it
                    // has none there.
                    const platform::PlistValue size(
                        std::int64_t{CMIOPropertyDataSize(address.mSelector, *result).value_or(0)});
                    return send(kCMIOHardwareNoError, &size);
                }
                return send(kCMIOHardwareNoError, &*result);
            }
            case Op::subscribe:
            case Op::unsubscribe: {
                std::lock_guard lock(client->mutex);
                if (op == Op::subscribe) {
                    // With 255 entries one more is taken; with 256 the request is refused. This
                    // bounds what one client can make the host remember.
                    if (client->subscriptions.size() >= 256) return send(kCMIOHardwareIllegalOperationError);
                    client->subscriptions.insert({object, address.mSelector});
                } else {
                    client->subscriptions.erase({object, address.mSelector});
                }
                return send(kCMIOHardwareNoError);
            }
            case Op::copyQueue: {
                // Asking again returns the capacity of the queue already attached, so frames
                // waiting in it are kept.
                if (auto existing = stream->clientQueue(extensionClient)) {
                    const platform::PlistValue capacity(std::int64_t{existing->capacity()});
                    return send(kCMIOHardwareNoError, &capacity);
                }
                std::int32_t capacity = kSourceQueueCapacity;
                const bool sink = stream->direction() == CMIOExtensionStreamDirection::sink;
                if (sink &&
                    source->availableProperties().contains(CMIOExtensionPropertyStreamSinkBufferQueueSize)) {
                    const auto size =
                        source->streamProperties({CMIOExtensionPropertyStreamSinkBufferQueueSize})
                            .sinkBufferQueueSize();
                    // The source's figure is held between 1 and 64: 0 gives 1, 20 stays 20 and 500
                    // gives 64. Clamping in 64 bits first keeps the cast from cutting a large
                    // figure.
                    if (size)
                        capacity = static_cast<std::int32_t>(
                            std::clamp<std::int64_t>(*size, 1, kMaximumSinkQueueCapacity));
                }
                CMSimpleQueueRef queue;
                if (const OSStatus status = CMSimpleQueueCreate(capacity, &queue)) return send(status);
                std::function<void()> altered;
                if (sink) {
                    // For a sink, tells the producer that an entry left the queue. The connection
                    // is held weakly because this callback is handed to the stream and must not
                    // keep a closed connection alive.
                    altered = [weakConnection = std::weak_ptr(client->connection), object] {
                        Message consumed;
                        consumed.kind = Kind::consumed;
                        consumed.fields[0] = object;
                        if (auto connection = weakConnection.lock()) connection->send(consumed);
                    };
                } else {
                    // For a source, sends on what the stream put in the queue. All three are weak,
                    // as the stream would otherwise hold itself and the client through its own
                    // callback.
                    altered = [weak = weak_from_this(), weakClient = std::weak_ptr(client),
                               weakStream = std::weak_ptr(stream)] {
                        auto self = weak.lock();
                        auto owner = weakClient.lock();
                        auto target = weakStream.lock();
                        if (self && owner && target) self->deliver(owner, target);
                    };
                }
                stream->attachClientQueue(extensionClient, queue, std::move(altered));
                {
                    std::lock_guard lock(client->mutex);
                    client->attached.insert(object);
                }
                const platform::PlistValue size(std::int64_t{capacity});
                return send(kCMIOHardwareNoError, &size);
            }
            case Op::start:
                if (stream->isStreaming(extensionClient)) return send(kCMIOHardwareIllegalOperationError);
                if (!source->authorizedToStartStream(extensionClient))
                    return send(kCMIOHardwareIllegalOperationError);
                // The source goes first: if it throws, the client is not recorded as streaming and
                // the reply carries the error.
                source->clientStartsStream(extensionClient);
                stream->addStreamingClient(extensionClient);
                {
                    std::lock_guard lock(client->mutex);
                    client->started.insert(object);
                }
                client->connection->setLazy(true);
                return send(kCMIOHardwareNoError);
            case Op::stop:
                if (!stream->isStreaming(extensionClient)) return send(kCMIOHardwareNotRunningError);
                {
                    std::lock_guard lock(client->mutex);
                    // Lazy reading lasts as long as any stream is started: with two running,
                    // stopping one leaves the connection lazy and stopping the second ends it.
                    client->started.erase(object);
                    client->connection->setLazy(!client->started.empty());
                }
                source->clientStopsStream(extensionClient);
                stream->removeStreamingClient(extensionClient);
                return send(kCMIOHardwareNoError);
        }
    } catch (const cmiosocket::CameraWireError& error) {
        endedReport_.report(std::string("camera: connection ended: ") + error.what());
        return client->connection->close();
    } catch (...) {
        return send(CMIOStatusForSourceError(std::current_exception()));
    }
    // Each case above returns, so this is reached only by an operation number that matches none of
    // them.
    endedReport_.report("camera: connection ended: unknown request");
    client->connection->close();
}

// Takes a producer's frame on the loop thread. Field 0 is the stream, 1 the buffer's ID, 2 to 4
// describe the buffer, and 5 and 6 are the time's value and scale. The pixels are not in the
// message: they lie in memory shared through a descriptor.
void CMIOSocketServiceHost::enqueue(const std::shared_ptr<Client>& client, const Message& message,
                                    FileDescriptor descriptor) {
    const std::uint64_t bufferID = message.at(1);
    auto refuse = [&](const std::string& why) {
        endedReport_.report("camera: producer connection ended: " + why);
        client->connection->close();
    };
    // A descriptor introduces a buffer, and later frames name it by ID alone. It is added before
    // the lookup below, so the frame that brings a buffer can use it right away.
    if (descriptor) {
        if (auto refusal = client->producers.add(bufferID, descriptor.get(), message.at(2), message.at(3),
                                                 message.at(4)))
            return refuse(*refusal);
    }
    auto mapped = client->producers.find(bufferID, message.at(2), message.at(3), message.at(4));
    if (!mapped) return refuse("a frame refers to a buffer it never sent");
    // Checked before the cast to 32 signed bits: 0 is no time scale, and 2147483648 would turn
    // negative.
    const auto scale = message.at(6);
    if (scale == 0 || scale > static_cast<std::uint64_t>(INT32_MAX))
        return refuse("a frame without a time scale");
    auto extensionClient = client->extensionClient();
    auto stream = message.at(0) <= 0xFFFFFFFFu ? client->device->stream(message.u32(0)) : nullptr;
    auto queue = stream && extensionClient ? stream->clientQueue(extensionClient) : nullptr;
    // A missing stream leaves `queue` null, so the first test also keeps the second from following
    // a null stream.
    if (!queue || stream->direction() != CMIOExtensionStreamDirection::sink)
        return refuse("a frame for a stream whose queue it never took");
    // Each queued frame holds the producer's buffer through a lease; the last holder's release tells the
    // producer it may use the buffer again.
    auto sample = cmiosocket::leasedSample(
        mapped, CMTimeMake(static_cast<std::int64_t>(message.at(5)), static_cast<std::int32_t>(scale)),
        client->connection, Kind::released, bufferID);
    if (!sample || queue->enqueue(sample) != 0) {
        // Not queued: the producer's copy of its queue loses the entry all the same.
        Message consumed;
        consumed.kind = Kind::consumed;
        consumed.fields[0] = stream->objectID();
        client->connection->send(consumed);
    }
}

// Empties the client's queue of a source stream into its socket. A frame that cannot go now is
// dropped and counted, not kept for later, so a slow viewer misses frames and does not fall
// behind.
void CMIOSocketServiceHost::deliver(const std::shared_ptr<Client>& client,
                                    const std::shared_ptr<CMIOExtensionStream>& stream) {
    auto extensionClient = client->extensionClient();
    auto queue = extensionClient ? stream->clientQueue(extensionClient) : nullptr;
    if (!queue) return;
    std::uint64_t dropped = 0;
    while (auto sample = queue->dequeue()) {
        const auto& pixels = sample->imageBuffer();
        std::lock_guard lock(client->mutex);
        // The samples not yet released are limited to kMaxFramesInFlight. At the limit new frames
        // are dropped until a release message makes room.
        if (client->ended || !pixels || client->inFlight.size() >= kMaxFramesInFlight) {
            ++dropped;
            continue;
        }
        auto assignment = client->sent.assign(*pixels);
        if (!assignment) {
            ++dropped;
            continue;
        }
        // Sent ahead of the frame, so the viewer lets go of the old buffers before it meets the
        // new one.
        for (const auto forgotten : assignment->forgotten) {
            Message forget;
            forget.kind = Kind::forget;
            forget.fields[0] = forgotten;
            client->connection->send(forget);
        }
        // Used up even if the send below fails, so a viewer may see gaps in the IDs but no ID
        // twice.
        const std::uint64_t frameID = client->nextFrame++;
        const auto pts = sample->presentationTimeStamp();
        Message frame;
        frame.kind = Kind::frame;
        // A negative time value keeps its bits through the unsigned cast. An invalid time goes out
        // with scale 1 in place of its own.
        frame.set({stream->objectID(), frameID, assignment->id, pixels->width(), pixels->height(),
                   pixels->pixelFormatType(), static_cast<std::uint64_t>(pts.value),
                   static_cast<std::uint64_t>(pts.isValid() ? pts.timescale : 1),
                   assignment->sendDescriptor ? 1u : 0u});
        // Viewers get the memory read-only: none can change what the others see.
        FileDescriptor readOnly(assignment->sendDescriptor ? CVPixelBufferOpenReadOnly(*pixels) : -1);
        // If a descriptor is needed but could not be opened, the send is not tried: the viewer
        // would get a buffer ID with no memory behind it.
        const bool sent = (!assignment->sendDescriptor || readOnly) &&
                          client->connection->send(frame, readOnly.get(), /*droppable=*/true);
        if (!sent) {
            ++dropped;
            // The descriptor did not cross: the next frame of this buffer must carry it again.
            if (assignment->sendDescriptor) {
                client->sent.drop(assignment->id);
            }
            continue;
        }
        // Entered after the send but under the same lock. A quick release message waits for this
        // mutex in received(), so it cannot look for the frame before it is listed.
        client->inFlight.emplace(frameID, std::move(sample));
    }
    // Added up after the loop, when no client mutex is held, to keep the lock order.
    if (dropped) {
        std::lock_guard lock(mutex_);
        dropped_ += dropped;
    }
}

// Remembers announced values for later gets and passes the changes to the subscribed clients. A
// state without a value leaves the remembered one alone and goes out with flag 0 and no text.
void CMIOSocketServiceHost::propertiesChanged(CMIOObjectID object,
                                              const CMIOExtensionPropertyStates& states) {
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard lock(mutex_);
        // Stored before any event is sent, so a get that a client makes in response to the event
        // finds the new value.
        for (const auto& [property, state] : states) {
            if (state.value && property.address()) announced_[{object, property.name}] = *state.value;
        }
        clients = clients_;
    }
    for (const auto& [property, state] : states) {
        const auto address = property.address();
        if (!address) continue;  // a standard property: no host selector carries it
        Message event;
        event.kind = Kind::event;
        event.set({object, address->mSelector, address->mScope, address->mElement, state.value ? 1u : 0u});
        if (state.value) event.text = cmiosocket::valueText(*state.value);
        for (const auto& client : clients) {
            bool subscribed;
            {
                std::lock_guard lock(client->mutex);
                subscribed = client->subscriptions.contains({object, address->mSelector});
            }
            if (subscribed) client->connection->send(event);
        }
    }
}

// Tells the clients that took this stream's queue which sample was put out and when. Such a notice
// may be dropped when the connection cannot take it.
void CMIOSocketServiceHost::scheduledOutputChanged(CMIOObjectID stream,
                                                   const CMIOExtensionScheduledOutput& output) {
    std::vector<std::shared_ptr<Client>> clients;
    {
        std::lock_guard lock(mutex_);
        clients = clients_;
    }
    Message notice;
    notice.kind = Kind::scheduled;
    notice.set({stream, output.sequenceNumber, output.hostTimeInNanoseconds});
    for (const auto& client : clients) {
        bool attached;
        {
            std::lock_guard lock(client->mutex);
            attached = client->attached.contains(stream);
        }
        if (attached) client->connection->send(notice, -1, /*droppable=*/true);
    }
}

// Undoes a closed connection, called on the loop thread through onClosed. The memory it held is
// let go here; whatever involves the source is left to the provider's queue.
void CMIOSocketServiceHost::ended(const std::shared_ptr<Client>& client) {
    {
        std::lock_guard lock(mutex_);
        std::erase(clients_, client);
    }
    // Cleared here because this map belongs to the loop thread.
    client->producers = {};
    std::map<std::uint64_t, CMSampleBufferRef> frames;
    {
        // The flag and the swap share one lock with deliver(), so no frame can be entered once the
        // map has been emptied.
        std::lock_guard lock(client->mutex);
        client->ended = true;
        frames.swap(client->inFlight);
        client->subscriptions.clear();
    }
    // The samples go with no mutex held, since a last reference may run release work of its own.
    frames.clear();
    // The host is gone: it stops streaming, its queues go, its client disconnects. This runs on the
    // provider's queue after every job the host's messages queued there (its connection, its starts), so
    // a host that leaves while the queue is busy is undone as fully as one that leaves later.
    client->provider->queue().async([client] {
        const auto extensionClient = client->extensionClient();
        // Null when the connect job was skipped or the source threw: the source never took this
        // client on, so there is nothing to undo.
        if (!extensionClient) return;
        for (const auto& stream : client->device->streams()) {
            if (stream->isStreaming(extensionClient)) {
                // An exception is swallowed so that the remaining streams and the disconnect still
                // get their turn.
                try {
                    if (auto source = stream->source()) source->clientStopsStream(extensionClient);
                } catch (...) {
                }
                stream->removeStreamingClient(extensionClient);
            }
            // Done for streams that were not started too, as a queue can be taken without a start.
            stream->detachClient(extensionClient);
        }
        try {
            if (auto source = client->provider->source()) source->disconnectClient(extensionClient);
        } catch (...) {
        }
    });
}
