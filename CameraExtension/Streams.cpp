#include "CameraExtension/Streams.h"

#include <algorithm>
#include <cmath>

#include "CameraExtensionCommon/Property.h"

using CameraExtensionCommon::Configuration;
using CameraExtensionCommon::Property;

std::string StreamSourceError::message(Case errorCase) {
    switch (errorCase) {
        case StreamErrorCase::noDelegateToStartStream:
            return "Missing delegate to start stream.";
        case StreamErrorCase::noDelegateToStopStream:
            return "Missing delegate to stop stream.";
        case StreamErrorCase::noClientToStartStream:
            return "No client to start a stream for.";
        case StreamErrorCase::noDelegateToApplyProperties:
            return "Missing delegate to apply stream properties.";
        case StreamErrorCase::invalidDisconnectGracePeriod:
            return "The disconnect grace period must be a finite number.";
    }
    return {};
}

// ---- StreamSource ----

StreamSource::StreamSource(CMIOExtensionStreamFormat format, CMTime frameDuration,
                           std::weak_ptr<StreamSourceDelegate> delegate)
    : delegate_(std::move(delegate)), streamFormat_(std::move(format)), frameDuration_(frameDuration) {}

std::shared_ptr<StreamSource> StreamSource::make(const std::shared_ptr<CMIOExtensionDevice>& device,
                                                 const Configuration& configuration,
                                                 std::weak_ptr<StreamSourceDelegate> delegate) {
    auto source = std::shared_ptr<StreamSource>(
        new StreamSource(CameraFormat::videoStreamFormat(configuration),
                         CameraFormat::frameDuration(configuration), std::move(delegate)));
    auto stream = CMIOExtensionStream::make(
        configuration.sourceStreamName(), configuration.cameraStreamUUID(),
        CMIOExtensionStreamDirection::source, CMIOExtensionStreamClockType::hostTime, source);
    device->addStream(stream);
    source->stream_ = stream;
    source->streamingClientsObserver_ = stream->observeStreamingClients(
        [weak = std::weak_ptr<StreamSource>(source)](const std::vector<CMIOExtensionClientRef>& clients) {
            if (auto self = weak.lock()) self->clientsChanged(clients);
        });
    return source;
}

std::vector<CMIOExtensionClientRef> StreamSource::streamingClients() const {
    std::lock_guard lock(mutex_);
    return streamingClients_;
}

void StreamSource::addLogEntry(const std::string& message) {
    if (auto delegate = delegate_.lock()) {
        if (auto logger = delegate->streamLogger()) logger->pushLogEntry(message, LogBehavior::standard);
    }
}

void StreamSource::clientsChanged(const std::vector<CMIOExtensionClientRef>& clients) {
    std::lock_guard ordered(announceMutex_);
    std::string text;
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        auto sameSet = [&] {
            if (clients.size() != streamingClients_.size()) return false;
            for (const auto& client : clients) {
                if (std::find(streamingClients_.begin(), streamingClients_.end(), client) ==
                    streamingClients_.end()) {
                    return false;
                }
            }
            return true;
        };
        if (sameSet()) return;
        streamingClients_ = clients;
        count = clients.size();
        text = streamingClientsPropertyString();
    }
    if (!stream_) return;
    addLogEntry("Connected consumers: " + std::to_string(count));
    stream_->notifyPropertiesChanged({{Property::streamingClients.property(),
                                       CMIOExtensionPropertyState{platform::PlistValue(std::move(text))}}});
}

std::string StreamSource::streamingClientsPropertyString() const {
    std::string text;
    for (const auto& client : streamingClients_) {
        if (!text.empty()) text += Property::streamingClientsSeparator;
        text += std::to_string(client->pid());
    }
    return text;
}

// What the stream does with each custom property, made from the rows of Properties.def: a row without
// its `<case>Value`, or a row hosts write without its `<case>Written`, does not compile.
struct StreamSource::PropertyAccess {
    platform::PlistValue (StreamSource::*value)() const;  // called with mutex_ held
    void (StreamSource::*written)(const CMIOExtensionPropertyState& state, StreamSourceDelegate& delegate);
};

const StreamSource::PropertyAccess& StreamSource::propertyAccess(Property property) {
#define STREAM_PROPERTY_WRITTEN_nobody(name) nullptr
#define STREAM_PROPERTY_WRITTEN_host(name) &StreamSource::name##Written
    static constexpr std::array<PropertyAccess, Property::kRows.size()> kAccess{{
#define CAMERA_PROPERTY(name, code, kind, writer, ...) \
    {&StreamSource::name##Value, STREAM_PROPERTY_WRITTEN_##writer(name)},
#include "CameraExtensionCommon/Properties.def"
    }};
#undef STREAM_PROPERTY_WRITTEN_nobody
#undef STREAM_PROPERTY_WRITTEN_host
    return kAccess[static_cast<std::size_t>(property.propertyCase())];
}

platform::PlistValue StreamSource::streamingClientsValue() const {
    return platform::PlistValue(streamingClientsPropertyString());
}

platform::PlistValue StreamSource::logValue() const {
    return platform::PlistValue(log_);
}

platform::PlistValue StreamSource::disconnectGracePeriodValue() const {
    return disconnectGracePeriod_;
}

// A host's write takes the next line of the logger.
void StreamSource::logWritten(const CMIOExtensionPropertyState& /*state*/, StreamSourceDelegate& delegate) {
    const auto logger = delegate.streamLogger();
    auto line = logger ? logger->popLogEntry() : std::string();
    std::lock_guard lock(mutex_);
    log_ = std::move(line);
}

void StreamSource::disconnectGracePeriodWritten(const CMIOExtensionPropertyState& state,
                                                StreamSourceDelegate& delegate) {
    // Any number reaches the device, which rejects what is not finite with a line of its own.
    const auto number = state.value ? state.value->asNumber() : std::nullopt;
    if (!number) {
        addLogEntry("Failed to parse disconnectGracePeriod property value: " +
                    (state.value ? shortenedForLog(state.value->debugDescription()) : std::string("nil")));
        throw StreamSourceError(StreamErrorCase::invalidDisconnectGracePeriod).toPlatformError();
    }
    const auto inEffect = delegate.setDisconnectGracePeriod(StreamSourceDelegate::Seconds(*number));
    if (!std::isfinite(inEffect.count())) return;
    std::lock_guard lock(mutex_);
    disconnectGracePeriod_ = inEffect.count();
}

std::set<CMIOExtensionProperty> StreamSource::availableProperties() {
    std::set<CMIOExtensionProperty> available{CMIOExtensionPropertyStreamActiveFormatIndex,
                                              CMIOExtensionPropertyStreamFrameDuration};
    for (const auto& property : Property::allCases()) available.insert(property.property());
    return available;
}

CMIOExtensionStreamProperties StreamSource::streamProperties(
    const std::set<CMIOExtensionProperty>& properties) {
    CMIOExtensionStreamProperties answer;
    std::lock_guard lock(mutex_);
    if (properties.contains(CMIOExtensionPropertyStreamActiveFormatIndex)) answer.setActiveFormatIndex(0);
    if (properties.contains(CMIOExtensionPropertyStreamFrameDuration))
        answer.setFrameDuration(frameDuration_);
    for (const auto& property : Property::allCases()) {
        if (properties.contains(property.property()))
            answer.setValue(property.property(), (this->*propertyAccess(property).value)());
    }
    return answer;
}

// The written properties are applied in row order; one that fails stops the rest.
void StreamSource::setStreamProperties(const CMIOExtensionStreamProperties& properties) {
    std::vector<std::pair<const PropertyAccess*, const CMIOExtensionPropertyState*>> written;
    for (const auto& property : Property::allCases()) {
        const auto& access = propertyAccess(property);
        if (!access.written) continue;
        if (const auto* state = properties.state(property.property())) written.emplace_back(&access, state);
    }
    if (written.empty()) return;
    auto delegate = delegate_.lock();
    if (!delegate) throw StreamSourceError(StreamErrorCase::noDelegateToApplyProperties).toPlatformError();
    for (const auto& [access, state] : written) (this->*access->written)(*state, *delegate);
}

void StreamSource::startStream() {
    auto delegate = delegate_.lock();
    if (!delegate) throw StreamSourceError(StreamErrorCase::noDelegateToStartStream).toPlatformError();
    delegate->startStreamingSource();
}

void StreamSource::stopStream() {
    auto delegate = delegate_.lock();
    if (!delegate) throw StreamSourceError(StreamErrorCase::noDelegateToStopStream).toPlatformError();
    delegate->stopStreamingSource();
}

// ---- StreamSink ----

std::shared_ptr<StreamSink> StreamSink::make(const std::shared_ptr<CMIOExtensionDevice>& device,
                                             const Configuration& configuration,
                                             std::weak_ptr<StreamSinkDelegate> delegate) {
    auto sink = std::shared_ptr<StreamSink>(new StreamSink(CameraFormat::videoStreamFormat(configuration),
                                                           CameraFormat::frameDuration(configuration),
                                                           std::move(delegate)));
    auto stream = CMIOExtensionStream::make(configuration.sinkStreamName(), configuration.sinkStreamUUID(),
                                            CMIOExtensionStreamDirection::sink,
                                            CMIOExtensionStreamClockType::hostTime, sink);
    device->addStream(stream);
    sink->stream_ = stream;
    return sink;
}

CMIOExtensionClientRef StreamSink::client() const {
    std::lock_guard lock(mutex_);
    return client_;
}

std::set<CMIOExtensionProperty> StreamSink::availableProperties() {
    return {CMIOExtensionPropertyStreamActiveFormatIndex,
            CMIOExtensionPropertyStreamFrameDuration,
            CMIOExtensionPropertyStreamSinkBufferQueueSize,
            CMIOExtensionPropertyStreamSinkBuffersRequiredForStartup,
            CMIOExtensionPropertyStreamSinkBufferUnderrunCount,
            CMIOExtensionPropertyStreamSinkEndOfData};
}

CMIOExtensionStreamProperties StreamSink::streamProperties(
    const std::set<CMIOExtensionProperty>& properties) {
    CMIOExtensionStreamProperties answer;
    if (properties.contains(CMIOExtensionPropertyStreamActiveFormatIndex)) answer.setActiveFormatIndex(0);
    if (properties.contains(CMIOExtensionPropertyStreamFrameDuration))
        answer.setFrameDuration(frameDuration_);
    if (properties.contains(CMIOExtensionPropertyStreamSinkBufferQueueSize)) answer.setSinkBufferQueueSize(2);
    if (properties.contains(CMIOExtensionPropertyStreamSinkBuffersRequiredForStartup)) {
        answer.setSinkBuffersRequiredForStartup(1);
    }
    return answer;
}

bool StreamSink::authorizedToStartStream(const CMIOExtensionClientRef& client) {
    std::lock_guard lock(mutex_);
    client_ = client;
    return true;
}

void StreamSink::startStream() {
    auto delegate = delegate_.lock();
    if (!delegate) throw StreamSinkError(StreamErrorCase::noDelegateToStartStream).toPlatformError();
    auto client = this->client();
    if (!client) throw StreamSinkError(StreamErrorCase::noClientToStartStream).toPlatformError();
    delegate->startStreamingSink(client);
}

void StreamSink::stopStream() {
    auto delegate = delegate_.lock();
    if (!delegate) throw StreamSinkError(StreamErrorCase::noDelegateToStopStream).toPlatformError();
    delegate->stopStreamingSink(client());
}

void StreamSink::clientStartsStream(const CMIOExtensionClientRef& client) {
    auto delegate = delegate_.lock();
    if (!delegate) throw StreamSinkError(StreamErrorCase::noDelegateToStartStream).toPlatformError();
    if (!client) throw StreamSinkError(StreamErrorCase::noClientToStartStream).toPlatformError();
    delegate->startStreamingSink(client);
}

void StreamSink::clientStopsStream(const CMIOExtensionClientRef& client) {
    auto delegate = delegate_.lock();
    if (!delegate) throw StreamSinkError(StreamErrorCase::noDelegateToStopStream).toPlatformError();
    delegate->stopStreamingSink(client);
}
