#include "Platform/cmio/socket/SocketHostBackend.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include "Platform/cmio/socket/BufferTables.h"

#include "Platform/runtime/Diagnostics.h"

using cmiosocket::FileDescriptor;
using cmiosocket::Kind;
using cmiosocket::Message;
using cmiosocket::Op;

struct CMIOSocketHostBackend::Shared {
    struct Registration {
        CMIOObjectID object;
        CMIOObjectPropertyAddress address;
        rt::Executor* queue;
        CMIOObjectPropertyListenerBlock block;
    };
    rt::DispatchQueue notifications{"CMIOHost.notifications"};
    std::atomic<CMIOObjectID> nextObject{0x1000};
    mutable std::mutex mutex;  // guards the fields below
    std::vector<Registration> registrations;
    std::map<CMIOStreamID, std::vector<CMIOExtensionScheduledOutput>> scheduled;

    // Posts the blocks registered for the object's property; never runs one here.
    void notify(CMIOObjectID object, const CMIOObjectPropertyAddress& address) {
        std::lock_guard lock(mutex);
        for (const auto& entry : registrations) {
            if (entry.object != object || entry.address.mSelector != address.mSelector) continue;
            entry.queue->post([block = entry.block, address] { (*block)(1, &address); });
        }
    }
};

struct CMIOSocketHostBackend::Camera {
    struct Stream {
        CMIOObjectID local = 0;
        CMIOObjectID remote = 0;
        std::string name;
        bool sink = false;
        CMSimpleQueueRef queue;  // under the mutex
        CMIODeviceStreamQueueAlteredProc proc = nullptr;
        void* refCon = nullptr;
    };

    std::shared_ptr<Shared> shared;
    std::shared_ptr<cmiosocket::SocketConnection> connection;
    CMIOObjectID provider = 0;
    CMIOObjectID providerRemote = 0;
    CMIOObjectID device = 0;
    std::string name;
    std::string uid;
    std::vector<Stream> streams;           // fixed once welcomed; queue fields under the mutex
    cmiosocket::ReceivedBuffers received;  // socket thread only

    std::mutex mutex;  // guards the fields below
    std::condition_variable changed;
    bool ended = false;
    std::optional<std::string> welcome;
    std::uint64_t nextRequest = 1;
    std::map<std::uint64_t, std::optional<Message>> pending;
    std::map<std::pair<CMIOObjectID, std::uint32_t>, int> subscriptions;
    cmiosocket::SentBuffers sent;
    std::map<std::uint64_t, std::pair<CVPixelBufferRef, int>> held;

    Stream* streamByRemote(std::uint64_t remote) {
        for (auto& stream : streams) {
            if (stream.remote == remote) return &stream;
        }
        return nullptr;
    }

    // Sends `request` and waits for its reply; absent when the camera ended or did not answer in time.
    std::optional<Message> call(Message request) {
        std::unique_lock lock(mutex);
        if (ended) return std::nullopt;
        const std::uint64_t id = nextRequest++;
        request.fields[0] = id;
        pending[id];
        lock.unlock();
        const bool sent = connection->send(request);
        lock.lock();
        if (sent) {
            changed.wait_for(lock, kReplyTimeout, [&] { return ended || pending[id].has_value(); });
        }
        auto reply = std::move(pending[id]);
        pending.erase(id);
        return reply;
    }

    void postAltered(const Stream& stream) {
        if (!stream.proc) return;
        shared->notifications.async(
            [proc = stream.proc, refCon = stream.refCon, id = stream.local] { proc(id, nullptr, refCon); });
    }

    // On the socket thread.
    void handle(Message&& message, FileDescriptor descriptor);
    void frame(const Message& message, FileDescriptor descriptor);
    void forwardQueued(std::uint64_t remoteStream, const CMSampleBufferRef& sample);
};

void CMIOSocketHostBackend::Camera::handle(Message&& message, FileDescriptor descriptor) {
    auto refuse = [&](const std::string& why) {
        rt::reportDiagnostic("camera host: connection ended: " + why);
        connection->close();
    };
    switch (message.kind) {
        case Kind::welcome: {
            std::lock_guard lock(mutex);
            if (welcome) return refuse("a second welcome");
            welcome = std::move(message.text);
            changed.notify_all();
            return;
        }
        case Kind::reply: {
            std::lock_guard lock(mutex);
            auto found = pending.find(message.at(0));
            if (found == pending.end()) return;  // its caller gave up waiting
            found->second = std::move(message);
            changed.notify_all();
            return;
        }
        case Kind::event: {
            const CMIOObjectPropertyAddress address{message.u32(1), message.u32(2), message.u32(3)};
            CMIOObjectID local = 0;
            if (message.at(0) == providerRemote) local = provider;
            if (auto* stream = streamByRemote(message.at(0))) local = stream->local;
            if (local) shared->notify(local, address);
            return;
        }
        case Kind::frame:
            return frame(message, std::move(descriptor));
        case Kind::consumed: {
            auto* stream = streamByRemote(message.at(0));
            if (!stream || !stream->sink) return refuse("a consumed notice for no sink stream");
            CMSampleBufferRef taken;  // released outside the lock
            {
                std::lock_guard lock(mutex);
                if (stream->queue) taken = stream->queue->dequeue();
            }
            postAltered(*stream);
            return;
        }
        case Kind::released: {
            CVPixelBufferRef buffer;  // released outside the lock
            std::lock_guard lock(mutex);
            auto found = held.find(message.at(0));
            if (found == held.end()) return;
            if (--found->second.second <= 0) {
                buffer = std::move(found->second.first);
                held.erase(found);
            }
            return;
        }
        case Kind::scheduled: {
            auto* stream = streamByRemote(message.at(0));
            if (!stream) return;
            std::lock_guard lock(shared->mutex);
            auto& outputs = shared->scheduled[stream->local];
            outputs.push_back({message.at(1), message.at(2)});
            if (outputs.size() > 256) outputs.erase(outputs.begin());
            return;
        }
        case Kind::forget:
            received.forget(message.at(0));
            return;
        default:
            return refuse("a message a camera does not send");
    }
}

void CMIOSocketHostBackend::Camera::frame(const Message& message, FileDescriptor descriptor) {
    auto refuse = [&](const std::string& why) {
        rt::reportDiagnostic("camera host: connection ended: " + why);
        connection->close();
    };
    auto* stream = streamByRemote(message.at(0));
    if (!stream || stream->sink) return refuse("a frame for no source stream");
    const std::uint64_t bufferID = message.at(2);
    if (descriptor) {
        if (auto refusal =
                received.add(bufferID, descriptor.get(), message.at(3), message.at(4), message.at(5)))
            return refuse(*refusal);
    }
    auto mapped = received.find(bufferID, message.at(3), message.at(4), message.at(5));
    if (!mapped) return refuse("a frame refers to a buffer never sent");
    const auto scale = message.at(7);
    if (scale == 0 || scale > static_cast<std::uint64_t>(INT32_MAX))
        return refuse("a frame without a time scale");
    // The frame holds the camera's buffer through a lease; when this process drops it, the camera is told.
    auto sample = cmiosocket::leasedSample(
        mapped, CMTimeMake(static_cast<std::int64_t>(message.at(6)), static_cast<std::int32_t>(scale)),
        connection, Kind::release, message.at(1));
    if (!sample) return;
    CMSampleBufferRef dropped;  // released outside the lock
    {
        std::lock_guard lock(mutex);
        if (!stream->queue) return;
        if (stream->queue->enqueue(sample) == kCMSimpleQueueError_QueueIsFull) {
            dropped = stream->queue->dequeue();
            stream->queue->enqueue(sample);
        }
    }
    postAltered(*stream);
}

void CMIOSocketHostBackend::Camera::forwardQueued(std::uint64_t remoteStream,
                                                  const CMSampleBufferRef& sample) {
    const auto& pixels = sample->imageBuffer();
    if (!pixels) return;
    std::lock_guard lock(mutex);
    if (ended) return;
    auto assignment = sent.assign(*pixels);
    if (!assignment) return;
    for (const auto forgotten : assignment->forgotten) {
        Message forget;
        forget.kind = Kind::forget;
        forget.fields[0] = forgotten;
        connection->send(forget);
    }
    const auto pts = sample->presentationTimeStamp();
    Message enqueue;
    enqueue.kind = Kind::enqueue;
    enqueue.set({remoteStream, assignment->id, pixels->width(), pixels->height(), pixels->pixelFormatType(),
                 static_cast<std::uint64_t>(pts.value),
                 static_cast<std::uint64_t>(pts.isValid() && pts.timescale > 0 ? pts.timescale : 1),
                 assignment->sendDescriptor ? 1u : 0u});
    if (!connection->send(enqueue, assignment->sendDescriptor ? pixels->fileDescriptor() : -1)) {
        sent.drop(assignment->id);
        return;
    }
    auto& entry = held[assignment->id];
    entry.first = pixels;
    ++entry.second;
}

std::shared_ptr<CMIOSocketHostBackend> CMIOSocketHostBackend::make() {
    return std::shared_ptr<CMIOSocketHostBackend>(new CMIOSocketHostBackend());
}

CMIOSocketHostBackend::CMIOSocketHostBackend()
    : shared_(std::make_shared<Shared>()),
      loop_(std::make_unique<cmiosocket::SocketLoop>("CMIOSocketHost")) {}

CMIOSocketHostBackend::~CMIOSocketHostBackend() {
    std::map<std::filesystem::path, std::shared_ptr<Camera>> cameras;
    {
        std::lock_guard lock(mutex_);
        cameras.swap(cameras_);
    }
    for (auto& [path, camera] : cameras) camera->connection->close();
    cmiosocket::SocketLoop::end(std::move(loop_));
}

void CMIOSocketHostBackend::discover() {
    std::lock_guard discovering(discoverMutex_);
    const auto present = cmiosocket::presentSockets();
    {
        std::lock_guard lock(mutex_);
        std::erase_if(cameras_, [&](const auto& entry) {
            std::lock_guard cameraLock(entry.second->mutex);
            return entry.second->ended ||
                   std::find(present.begin(), present.end(), entry.first) == present.end();
        });
    }
    for (const auto& path : present) {
        {
            std::lock_guard lock(mutex_);
            if (cameras_.contains(path)) continue;
        }
        FileDescriptor fd;
        try {
            fd = cmiosocket::connect(path);
        } catch (const std::exception&) {
            continue;  // a socket nobody serves: that camera is not running
        }
        auto camera = std::make_shared<Camera>();
        camera->shared = shared_;
        camera->connection =
            std::make_shared<cmiosocket::SocketConnection>(std::move(fd), cmiosocket::PeerCredentials{});
        std::weak_ptr<Camera> weak = camera;
        camera->connection->onMessage = [weak](Message&& message, FileDescriptor descriptor) {
            if (auto alive = weak.lock()) alive->handle(std::move(message), std::move(descriptor));
        };
        camera->connection->onClosed = [weak, shared = std::weak_ptr(shared_)] {
            auto alive = weak.lock();
            if (!alive) return;
            {
                std::lock_guard lock(alive->mutex);
                alive->ended = true;
                alive->changed.notify_all();
            }
            if (auto common = shared.lock()) {
                common->notify(kCMIOObjectSystemObject,
                               {kCMIOObjectPropertyOwnedObjects, kCMIOObjectPropertyScopeGlobal,
                                kCMIOObjectPropertyElementMain});
            }
        };
        loop_->add(camera->connection);
        Message hello;
        hello.kind = Kind::hello;
        std::optional<std::string> welcome;
        if (camera->connection->send(hello)) {
            std::unique_lock lock(camera->mutex);
            camera->changed.wait_for(lock, kReplyTimeout, [&] { return camera->ended || camera->welcome; });
            welcome = camera->welcome;
        }
        try {
            if (!welcome) throw std::runtime_error("no welcome");
            const auto tree = nlohmann::json::parse(*welcome);
            const auto& device = tree.at("device");
            camera->providerRemote = tree.at("provider").get<CMIOObjectID>();
            camera->provider = shared_->nextObject++;
            camera->device = shared_->nextObject++;
            camera->name = device.at("name").get<std::string>();
            camera->uid = device.at("uid").get<std::string>();
            const auto& streams = device.at("streams");
            if (!streams.is_array() || streams.size() > 16) throw std::runtime_error("streams");
            for (const auto& each : streams) {
                Camera::Stream stream;
                stream.local = shared_->nextObject++;
                stream.remote = each.at("id").get<CMIOObjectID>();
                stream.name = each.at("name").get<std::string>();
                stream.sink = each.at("sink").get<bool>();
                camera->streams.push_back(std::move(stream));
            }
        } catch (const std::exception&) {
            rt::reportDiagnostic("camera host: " + path.string() + " did not describe its device");
            camera->connection->close();
            continue;
        }
        std::lock_guard lock(mutex_);
        cameras_[path] = camera;
    }
}

std::optional<CMIOSocketHostBackend::Found> CMIOSocketHostBackend::find(CMIOObjectID object) const {
    std::lock_guard lock(mutex_);
    for (const auto& [path, camera] : cameras_) {
        if (camera->provider == object) return Found{camera, 1, 0};
        if (camera->device == object) return Found{camera, 2, 0};
        for (std::size_t i = 0; i < camera->streams.size(); ++i) {
            if (camera->streams[i].local == object) return Found{camera, 3, i};
        }
    }
    return std::nullopt;
}

namespace {
platform::PlistValue identifierList(const std::vector<CMIOObjectID>& ids) {
    platform::PlistValue::Array array;
    for (auto id : ids) array.emplace_back(std::int64_t{id});
    return array;
}
}  // namespace

OSStatus CMIOSocketHostBackend::readLocal(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                          platform::PlistValue* value) {
    const auto selector = address.mSelector;
    auto answer = [&](platform::PlistValue result) {
        if (value) *value = std::move(result);
        return kCMIOHardwareNoError;
    };
    if (object == kCMIOObjectSystemObject) {
        if (selector != kCMIOObjectPropertyOwnedObjects) return kCMIOHardwareUnknownPropertyError;
        if (!value) return kCMIOHardwareNoError;
        discover();
        std::vector<CMIOObjectID> owned;
        std::lock_guard lock(mutex_);
        for (const auto& [path, camera] : cameras_) {
            owned.push_back(camera->provider);
            owned.push_back(camera->device);
        }
        return answer(identifierList(owned));
    }
    const auto found = find(object);
    if (!found) return kCMIOHardwareBadObjectError;
    const auto& camera = *found->camera;
    switch (found->kind) {
        case 1:
            if (selector == kCMIOObjectPropertyOwnedObjects) return answer(identifierList({camera.device}));
            break;
        case 2:
            if (selector == kCMIOObjectPropertyName) return answer(camera.name);
            if (selector == kCMIODevicePropertyDeviceUID) return answer(camera.uid);
            if (selector == kCMIODevicePropertyStreams || selector == kCMIOObjectPropertyOwnedObjects) {
                std::vector<CMIOObjectID> streams;
                for (const auto& stream : camera.streams) streams.push_back(stream.local);
                return answer(identifierList(streams));
            }
            break;
        default:
            if (selector == kCMIOObjectPropertyName) return answer(camera.streams[found->stream].name);
            break;
    }
    return kCMIOHardwareUnknownPropertyError;
}

OSStatus CMIOSocketHostBackend::request(const Found& found, Op op, const CMIOObjectPropertyAddress& address,
                                        platform::PlistValue* value, const platform::PlistValue* argument) {
    Message message;
    message.kind = Kind::request;
    message.set({0, static_cast<std::uint64_t>(op), found.camera->streams[found.stream].remote,
                 address.mSelector, address.mScope, address.mElement});
    if (argument) message.text = cmiosocket::valueText(*argument);
    const auto reply = found.camera->call(std::move(message));
    if (!reply) return kCMIOHardwareNotRunningError;
    const auto status = static_cast<OSStatus>(static_cast<std::uint32_t>(reply->at(1)));
    if (status == kCMIOHardwareNoError && value) {
        try {
            *value = cmiosocket::valueFrom(reply->text);
        } catch (const cmiosocket::CameraWireError&) {
            found.camera->connection->close();
            return kCMIOHardwareUnspecifiedError;
        }
    }
    return status;
}

namespace {
bool remoteProperty(int kind, const CMIOObjectPropertyAddress& address) {
    return kind == 3 && address.mSelector != kCMIOObjectPropertyName;
}
}  // namespace

bool CMIOSocketHostBackend::hasProperty(CMIOObjectID object, const CMIOObjectPropertyAddress& address) {
    const auto found = find(object);
    if (found && remoteProperty(found->kind, address))
        return request(*found, Op::has, address, nullptr) == kCMIOHardwareNoError;
    return readLocal(object, address, nullptr) == kCMIOHardwareNoError;
}

OSStatus CMIOSocketHostBackend::isPropertySettable(CMIOObjectID object,
                                                   const CMIOObjectPropertyAddress& address, bool& settable) {
    const auto found = find(object);
    if (found && remoteProperty(found->kind, address)) {
        platform::PlistValue answer;
        const OSStatus status = request(*found, Op::settable, address, &answer);
        if (status == kCMIOHardwareNoError) settable = answer.asBool() && *answer.asBool();
        return status;
    }
    const OSStatus status = readLocal(object, address, nullptr);
    if (status == kCMIOHardwareNoError) settable = false;
    return status;
}

OSStatus CMIOSocketHostBackend::getPropertyDataSize(CMIOObjectID object,
                                                    const CMIOObjectPropertyAddress& address,
                                                    std::uint32_t& size) {
    const auto found = find(object);
    if (found && remoteProperty(found->kind, address)) {
        platform::PlistValue answer;
        const OSStatus status = request(*found, Op::size, address, &answer);
        if (status != kCMIOHardwareNoError) return status;
        const auto* bytes = answer.asInteger();
        if (!bytes || *bytes < 0 || *bytes > 0xFFFFFF) return kCMIOHardwareUnspecifiedError;
        size = static_cast<std::uint32_t>(*bytes);
        return kCMIOHardwareNoError;
    }
    platform::PlistValue value;
    const OSStatus status = readLocal(object, address, &value);
    if (status != kCMIOHardwareNoError) return status;
    size = CMIOPropertyDataSize(address.mSelector, value).value_or(0);
    return kCMIOHardwareNoError;
}

OSStatus CMIOSocketHostBackend::getPropertyData(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                                platform::PlistValue& value) {
    const auto found = find(object);
    if (found && remoteProperty(found->kind, address)) return request(*found, Op::get, address, &value);
    return readLocal(object, address, &value);
}

OSStatus CMIOSocketHostBackend::setPropertyData(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                                const platform::PlistValue& value) {
    const auto found = find(object);
    if (found && remoteProperty(found->kind, address))
        return request(*found, Op::set, address, nullptr, &value);
    const OSStatus status = readLocal(object, address, nullptr);
    return status == kCMIOHardwareNoError ? kCMIOHardwareUnsupportedOperationError : status;
}

OSStatus CMIOSocketHostBackend::addPropertyListener(CMIOObjectID object,
                                                    const CMIOObjectPropertyAddress& address,
                                                    rt::Executor* queue,
                                                    CMIOObjectPropertyListenerBlock block) {
    const auto found = find(object);
    if (!found && object != kCMIOObjectSystemObject) return kCMIOHardwareBadObjectError;
    if (found && found->kind == 3) {
        bool first;
        {
            std::lock_guard lock(found->camera->mutex);
            first = found->camera->subscriptions[{object, address.mSelector}]++ == 0;
        }
        if (first) {
            const OSStatus status = request(*found, Op::subscribe, address, nullptr);
            if (status != kCMIOHardwareNoError) {
                std::lock_guard lock(found->camera->mutex);
                found->camera->subscriptions.erase({object, address.mSelector});
                return status;
            }
        }
    }
    std::lock_guard lock(shared_->mutex);
    shared_->registrations.push_back(
        {object, address, queue ? queue : &shared_->notifications, std::move(block)});
    return kCMIOHardwareNoError;
}

OSStatus CMIOSocketHostBackend::removePropertyListener(CMIOObjectID object,
                                                       const CMIOObjectPropertyAddress& address,
                                                       rt::Executor* queue,
                                                       const CMIOObjectPropertyListenerBlock& block) {
    std::vector<Shared::Registration> removed;  // blocks are released outside the lock
    {
        std::lock_guard lock(shared_->mutex);
        auto& entries = shared_->registrations;
        auto target = queue ? queue : &shared_->notifications;
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Shared::Registration& entry) {
            return entry.object == object && entry.address == address && entry.queue == target &&
                   entry.block == block;
        });
        if (it == entries.end()) return kCMIOHardwareIllegalOperationError;
        removed.push_back(std::move(*it));
        entries.erase(it);
    }
    const auto found = find(object);
    if (found && found->kind == 3) {
        bool last = false;
        {
            std::lock_guard lock(found->camera->mutex);
            auto it = found->camera->subscriptions.find({object, address.mSelector});
            if (it != found->camera->subscriptions.end() && --it->second <= 0) {
                found->camera->subscriptions.erase(it);
                last = true;
            }
        }
        if (last) request(*found, Op::unsubscribe, address, nullptr);
    }
    return kCMIOHardwareNoError;
}

OSStatus CMIOSocketHostBackend::copyBufferQueue(CMIOStreamID streamID, CMIODeviceStreamQueueAlteredProc proc,
                                                void* refCon, CMSimpleQueueRef& queue) {
    const auto found = find(streamID);
    if (!found || found->kind != 3) return kCMIOHardwareBadStreamError;
    auto& camera = *found->camera;
    auto& stream = camera.streams[found->stream];
    {
        std::lock_guard lock(camera.mutex);
        if (stream.queue) {
            queue = stream.queue;
            return kCMIOHardwareNoError;
        }
    }
    platform::PlistValue capacity;
    const OSStatus status = request(*found, Op::copyQueue, {}, &capacity);
    if (status != kCMIOHardwareNoError) return status;
    const auto* count = capacity.asInteger();
    CMSimpleQueueRef made;
    if (!count || *count < 1 || *count > 1024) return kCMIOHardwareUnspecifiedError;
    if (const OSStatus created = CMSimpleQueueCreate(static_cast<std::int32_t>(*count), &made))
        return created;
    if (stream.sink) {
        made->setEnqueueObserver(
            [weak = std::weak_ptr(found->camera), remote = stream.remote](const CMSampleBufferRef& sample) {
                if (auto camera = weak.lock()) camera->forwardQueued(remote, sample);
            });
    }
    std::lock_guard lock(camera.mutex);
    if (!stream.queue) {
        stream.queue = made;
        stream.proc = proc;
        stream.refCon = refCon;
    }
    queue = stream.queue;
    return kCMIOHardwareNoError;
}

OSStatus CMIOSocketHostBackend::startStream(CMIODeviceID device, CMIOStreamID streamID) {
    const auto found = find(streamID);
    if (!found || found->kind != 3) return kCMIOHardwareBadStreamError;
    if (found->camera->device != device) return kCMIOHardwareBadDeviceError;
    return request(*found, Op::start, {}, nullptr);
}

OSStatus CMIOSocketHostBackend::stopStream(CMIODeviceID device, CMIOStreamID streamID) {
    const auto found = find(streamID);
    if (!found || found->kind != 3) return kCMIOHardwareBadStreamError;
    if (found->camera->device != device) return kCMIOHardwareBadDeviceError;
    return request(*found, Op::stop, {}, nullptr);
}

std::vector<CMIOExtensionScheduledOutput> CMIOSocketHostBackend::scheduledOutputs(CMIOStreamID stream) const {
    std::lock_guard lock(shared_->mutex);
    auto found = shared_->scheduled.find(stream);
    return found == shared_->scheduled.end() ? std::vector<CMIOExtensionScheduledOutput>{} : found->second;
}

std::size_t CMIOSocketHostBackend::buffersHeldByCameras() const {
    std::size_t count = 0;
    std::lock_guard lock(mutex_);
    for (const auto& [path, camera] : cameras_) {
        std::lock_guard cameraLock(camera->mutex);
        count += camera->held.size();
    }
    return count;
}
