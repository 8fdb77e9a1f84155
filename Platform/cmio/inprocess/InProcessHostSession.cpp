#include "Platform/cmio/inprocess/InProcessHostSession.h"

#include <algorithm>

namespace {

using Kind = InProcessCMIO::Target::Kind;

// Runs `work` on the provider's queue and waits for it; a throw becomes a status.
template <typename Work>
OSStatus onProviderQueue(CMIOExtensionProvider& provider, Work work) {
    return provider.queue().syncResult([&]() -> OSStatus {
        try {
            return work();
        } catch (...) {
            return CMIOStatusForSourceError(std::current_exception());
        }
    });
}

platform::PlistValue identifierList(const std::vector<CMIOObjectID>& ids) {
    platform::PlistValue::Array array;
    for (auto id : ids) array.emplace_back(std::int64_t{id});
    return array;
}

constexpr std::int32_t kSourceQueueCapacity = 8;
constexpr std::int64_t kMaximumSinkQueueCapacity = 64;

}  // namespace

InProcessHostSession::InProcessHostSession(std::shared_ptr<InProcessCMIO> system, std::uint64_t id,
                                           std::int32_t pid)
    : system_(std::move(system)),
      id_(id),
      pid_(pid),
      core_(std::make_shared<Core>("CMIOHost." + std::to_string(pid) + ".notifications")) {}

InProcessHostSession::~InProcessHostSession() {
    system_->removeRegistrations(id_);
    std::map<CMIOObjectID, CMIOExtensionClientRef> clients;
    std::vector<std::pair<std::weak_ptr<CMIOExtensionStream>, CMIOExtensionClientRef>> attached;
    {
        std::lock_guard lock(mutex_);
        clients.swap(clients_);
        attached.swap(attached_);
    }
    // The process is gone: it stops streaming, its queues go, its clients disconnect.
    for (auto& [weakStream, client] : attached) {
        if (auto stream = weakStream.lock()) stream->detachClient(client);
    }
    for (auto& entry : clients) {
        auto& client = entry.second;  // a plain reference: the lambdas below capture it
        auto target = system_->resolve(entry.first);
        if (!target || !target->provider) continue;
        auto& provider = *target->provider;
        for (const auto& device : provider.devices()) {
            for (const auto& stream : device->streams()) {
                if (!stream->isStreaming(client)) continue;
                onProviderQueue(provider, [&] {
                    if (auto source = stream->source()) source->clientStopsStream(client);
                    return kCMIOHardwareNoError;
                });
                stream->removeStreamingClient(client);
            }
        }
        onProviderQueue(provider, [&] {
            if (auto source = provider.source()) source->disconnectClient(client);
            return kCMIOHardwareNoError;
        });
    }
}

OSStatus InProcessHostSession::read(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                    platform::PlistValue* value) {
    const auto target = system_->resolve(object);
    if (!target) return kCMIOHardwareBadObjectError;
    const auto selector = address.mSelector;
    auto answer = [&](platform::PlistValue result) {
        if (value) *value = std::move(result);
        return kCMIOHardwareNoError;
    };
    switch (target->kind) {
        case Kind::system:
            if (selector == kCMIOObjectPropertyOwnedObjects) {
                std::vector<CMIOObjectID> owned;
                if (value) {
                    std::lock_guard lock(system_->mutex_);
                    for (const auto& provider : system_->providers_) {
                        owned.push_back(provider->objectID());
                        for (const auto& device : provider->devices()) owned.push_back(device->objectID());
                    }
                }
                return answer(identifierList(owned));
            }
            break;
        case Kind::provider:
            if (selector == kCMIOObjectPropertyOwnedObjects) {
                std::vector<CMIOObjectID> owned;
                for (const auto& device : target->provider->devices()) owned.push_back(device->objectID());
                return answer(identifierList(owned));
            }
            break;
        case Kind::device:
            if (selector == kCMIOObjectPropertyName) return answer(target->device->localizedName());
            if (selector == kCMIODevicePropertyDeviceUID) {
                return answer(
                    target->device->legacyDeviceID().value_or(target->device->deviceID().uuidString()));
            }
            if (selector == kCMIODevicePropertyStreams || selector == kCMIOObjectPropertyOwnedObjects) {
                std::vector<CMIOObjectID> streams;
                for (const auto& stream : target->device->streams()) streams.push_back(stream->objectID());
                return answer(identifierList(streams));
            }
            break;
        case Kind::stream: {
            if (selector == kCMIOObjectPropertyName) return answer(target->stream->localizedName());
            const auto property = CMIOExtensionProperty::forAddress(address);
            auto source = target->stream->source();
            if (!property || !source) break;
            std::optional<platform::PlistValue> result;
            const OSStatus status = onProviderQueue(*target->provider, [&] {
                if (!source->availableProperties().contains(*property))
                    return kCMIOHardwareUnknownPropertyError;
                if (!value) return kCMIOHardwareNoError;
                if ((result = system_->announcedValue(object, *property))) return kCMIOHardwareNoError;
                const auto properties = source->streamProperties({*property});
                if (const auto* found = properties.value(*property)) result = *found;
                return result ? kCMIOHardwareNoError : kCMIOHardwareUnspecifiedError;
            });
            if (status == kCMIOHardwareNoError && value) *value = std::move(*result);
            return status;
        }
    }
    return kCMIOHardwareUnknownPropertyError;
}

bool InProcessHostSession::hasProperty(CMIOObjectID object, const CMIOObjectPropertyAddress& address) {
    return read(object, address, nullptr) == kCMIOHardwareNoError;
}

OSStatus InProcessHostSession::isPropertySettable(CMIOObjectID object,
                                                  const CMIOObjectPropertyAddress& address, bool& settable) {
    const OSStatus status = read(object, address, nullptr);
    if (status != kCMIOHardwareNoError) return status;
    // Only a stream's custom properties take writes; the platform's own are read-only.
    const auto target = system_->resolve(object);
    settable = target && target->kind == Kind::stream && address.mSelector != kCMIOObjectPropertyName;
    return kCMIOHardwareNoError;
}

OSStatus InProcessHostSession::getPropertyDataSize(CMIOObjectID object,
                                                   const CMIOObjectPropertyAddress& address,
                                                   std::uint32_t& size) {
    platform::PlistValue value;
    const OSStatus status = read(object, address, &value);
    if (status != kCMIOHardwareNoError) return status;
    const auto laidOut = CMIOPropertyDataSize(address.mSelector, value);
    if (!laidOut) return kCMIOHardwareUnspecifiedError;
    size = *laidOut;
    return kCMIOHardwareNoError;
}

OSStatus InProcessHostSession::getPropertyData(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                               platform::PlistValue& value) {
    return read(object, address, &value);
}

OSStatus InProcessHostSession::setPropertyData(CMIOObjectID object, const CMIOObjectPropertyAddress& address,
                                               const platform::PlistValue& value) {
    bool settable = false;
    const OSStatus status = isPropertySettable(object, address, settable);
    if (status != kCMIOHardwareNoError) return status;
    if (!settable) return kCMIOHardwareUnsupportedOperationError;
    const auto target = system_->resolve(object);
    const auto property = CMIOExtensionProperty::forAddress(address);
    auto source = target->stream->source();
    if (!source) return kCMIOHardwareBadObjectError;
    system_->forgetAnnouncedValue(object, *property);
    CMIOExtensionStreamProperties properties;
    properties.setValue(*property, value);
    return onProviderQueue(*target->provider, [&] {
        source->setStreamProperties(properties);
        return kCMIOHardwareNoError;
    });
}

OSStatus InProcessHostSession::addPropertyListener(CMIOObjectID object,
                                                   const CMIOObjectPropertyAddress& address,
                                                   rt::Executor* queue,
                                                   CMIOObjectPropertyListenerBlock block) {
    if (!system_->resolve(object)) return kCMIOHardwareBadObjectError;
    system_->addRegistration({id_, object, address, queue ? queue : &core_->notifications, std::move(block)});
    return kCMIOHardwareNoError;
}

OSStatus InProcessHostSession::removePropertyListener(CMIOObjectID object,
                                                      const CMIOObjectPropertyAddress& address,
                                                      rt::Executor* queue,
                                                      const CMIOObjectPropertyListenerBlock& block) {
    const bool removed =
        system_->removeRegistration(id_, object, address, queue ? queue : &core_->notifications, block);
    return removed ? kCMIOHardwareNoError : kCMIOHardwareIllegalOperationError;
}

OSStatus InProcessHostSession::clientFor(const std::shared_ptr<CMIOExtensionProvider>& provider,
                                         CMIOExtensionClientRef& client) {
    {
        std::lock_guard lock(mutex_);
        auto found = clients_.find(provider->objectID());
        if (found != clients_.end()) {
            client = found->second;
            return kCMIOHardwareNoError;
        }
    }
    auto fresh = std::make_shared<const CMIOExtensionClient>(platform::UUID::random(), pid_);
    const OSStatus status = onProviderQueue(*provider, [&] {
        auto source = provider->source();
        if (!source) return kCMIOHardwareBadObjectError;
        source->connectClient(fresh);
        return kCMIOHardwareNoError;
    });
    if (status != kCMIOHardwareNoError) return status;
    std::lock_guard lock(mutex_);
    client = clients_.emplace(provider->objectID(), fresh).first->second;
    return kCMIOHardwareNoError;
}

OSStatus InProcessHostSession::copyBufferQueue(CMIOStreamID streamID, CMIODeviceStreamQueueAlteredProc proc,
                                               void* refCon, CMSimpleQueueRef& queue) {
    const auto target = system_->resolve(streamID);
    if (!target || target->kind != Kind::stream) return kCMIOHardwareBadStreamError;
    CMIOExtensionClientRef client;
    if (const OSStatus status = clientFor(target->provider, client)) return status;
    auto& stream = *target->stream;
    if (auto existing = stream.clientQueue(client)) {
        queue = existing;
        return kCMIOHardwareNoError;
    }
    std::int32_t capacity = kSourceQueueCapacity;
    if (stream.direction() == CMIOExtensionStreamDirection::sink) {
        onProviderQueue(*target->provider, [&] {
            auto source = stream.source();
            if (!source ||
                !source->availableProperties().contains(CMIOExtensionPropertyStreamSinkBufferQueueSize)) {
                return kCMIOHardwareNoError;
            }
            const auto size = source->streamProperties({CMIOExtensionPropertyStreamSinkBufferQueueSize})
                                  .sinkBufferQueueSize();
            if (size)
                capacity =
                    static_cast<std::int32_t>(std::clamp<std::int64_t>(*size, 1, kMaximumSinkQueueCapacity));
            return kCMIOHardwareNoError;
        });
    }
    CMSimpleQueueRef made;
    if (const OSStatus status = CMSimpleQueueCreate(capacity, &made)) return status;
    std::function<void()> altered;
    if (proc) {
        altered = [core = std::weak_ptr<Core>(core_), proc, refCon, streamID] {
            if (auto alive = core.lock())
                alive->notifications.async([proc, refCon, streamID] { proc(streamID, nullptr, refCon); });
        };
    }
    stream.attachClientQueue(client, made, std::move(altered));
    {
        std::lock_guard lock(mutex_);
        attached_.emplace_back(target->stream, client);
    }
    queue = std::move(made);
    return kCMIOHardwareNoError;
}

OSStatus InProcessHostSession::streamOfDevice(CMIODeviceID deviceID, CMIOStreamID streamID,
                                              InProcessCMIO::Target& target, CMIOExtensionClientRef& client) {
    auto found = system_->resolve(streamID);
    if (!found || found->kind != Kind::stream) return kCMIOHardwareBadStreamError;
    if (found->device->objectID() != deviceID) return kCMIOHardwareBadDeviceError;
    target = std::move(*found);
    return clientFor(target.provider, client);
}

OSStatus InProcessHostSession::startStream(CMIODeviceID deviceID, CMIOStreamID streamID) {
    InProcessCMIO::Target target;
    CMIOExtensionClientRef client;
    if (const OSStatus status = streamOfDevice(deviceID, streamID, target, client)) return status;
    auto& stream = target.stream;
    return onProviderQueue(*target.provider, [&] {
        if (stream->isStreaming(client)) return kCMIOHardwareIllegalOperationError;
        auto source = stream->source();
        if (!source) return kCMIOHardwareBadStreamError;
        if (!source->authorizedToStartStream(client)) return kCMIOHardwareIllegalOperationError;
        source->clientStartsStream(client);
        stream->addStreamingClient(client);
        return kCMIOHardwareNoError;
    });
}

OSStatus InProcessHostSession::stopStream(CMIODeviceID deviceID, CMIOStreamID streamID) {
    InProcessCMIO::Target target;
    CMIOExtensionClientRef client;
    if (const OSStatus status = streamOfDevice(deviceID, streamID, target, client)) return status;
    auto& stream = target.stream;
    return onProviderQueue(*target.provider, [&] {
        if (!stream->isStreaming(client)) return kCMIOHardwareNotRunningError;
        auto source = stream->source();
        if (!source) return kCMIOHardwareBadStreamError;
        source->clientStopsStream(client);
        stream->removeStreamingClient(client);
        return kCMIOHardwareNoError;
    });
}
