/*
 * Carries a producer's frames into the camera's sink queue. make finds the device, both streams
 * and the queue, and returns a connector only when all of them were found, so those members stay
 * fixed afterwards. From then on state_ decides: startStream must succeed before
 * enqueuePixelBuffer delivers anything, and stopStream leads back to idle. Queue notifications
 * come back through a plain callback, whose context points at a delegate held in a process-wide
 * list.
 */
#include "CameraExtensionHost/Connector.h"

#include <cmath>
#include <deque>

#include "CameraExtensionCommon/Property.h"
#include "CameraExtensionHost/CMIOObjectAccess.h"
#include "Platform/cmio/HostFace.h"
#include "Platform/coremedia/HostClock.h"

using CameraExtensionCommon::Property;

namespace {

// The queue-altered contexts: each holds its delegate for the rest of the process.
std::mutex contextsMutex;
// A deque, because adding at its end leaves existing elements where they are. A vector could move
// them and leave earlier queues with dangling contexts.
std::deque<std::shared_ptr<ConnectorDelegate>>& contexts() {
    static std::deque<std::shared_ptr<ConnectorDelegate>> held;
    return held;
}

void* retainedContext(std::shared_ptr<ConnectorDelegate> delegate) {
    // Without a delegate the context is null, which queueAltered ignores.
    if (!delegate) return nullptr;
    std::lock_guard lock(contextsMutex);
    contexts().push_back(std::move(delegate));
    return &contexts().back();
}

void queueAltered(CMIOStreamID streamID, void* token, void* refCon) {
    if (!refCon) return;
    // Read without contextsMutex: an element is not changed or removed once added, and later
    // additions do not move it.
    auto& delegate = *static_cast<std::shared_ptr<ConnectorDelegate>*>(refCon);
    if (delegate) delegate->queueAltered(streamID, token);
}

}  // namespace

// Same order as the case list in Error's base. The payloads are defaults and describe no real
// failure.
std::vector<Connector::Error> Connector::Error::allCases() {
    return {failedGettingDeviceID{platform::UUID(platform::UUID::Bytes{})},
            failedRetrievingSinkStreamID{},
            failedRetrievingSourceStreamID{},
            failedCreatingVideoFormatDescription{},
            failedCreatingImageBuffer{},
            failedStartingStream{},
            failedStoppingStream{},
            failedCopyBufferQueue{},
            invalidStateForStartingStream{},
            invalidStateForStoppingStream{},
            invalidStateForEnqueuingSampleBuffer{}};
}

std::shared_ptr<Connector> Connector::make(Configuration configuration,
                                           StreamingClientsListener::Handler streamingClientsHandler,
                                           LogListener::Handler messageHandler,
                                           std::shared_ptr<ConnectorDelegate> delegate) {
    // The constructor is private, which rules out std::make_shared.
    auto connector = std::shared_ptr<Connector>(new Connector());
    const auto device = CMIODevice::deviceID(configuration.deviceUUID);
    if (!device) throw Error(E::failedGettingDeviceID{configuration.deviceUUID});
    connector->deviceID_ = *device;
    const auto source = CMIODevice::streamID(*device, configuration.sourceStreamName);
    if (!source) throw Error(E::failedRetrievingSourceStreamID{configuration.sourceStreamName});
    connector->sourceStreamID_ = *source;
    const auto sink = CMIODevice::streamID(*device, configuration.sinkStreamName);
    if (!sink) throw Error(E::failedRetrievingSinkStreamID{configuration.sinkStreamName});
    connector->sinkStreamID_ = *sink;
    CMSimpleQueueRef queue;
    // The delegate is stored while the arguments are evaluated, so its context is ready before the
    // platform can call back.
    const OSStatus status =
        CMIOStreamCopyBufferQueue(*sink, &queueAltered, retainedContext(std::move(delegate)), &queue);
    // A zero status without a queue is a failure too; the error then carries status 0.
    if (status != 0 || !queue) throw Error(E::failedCopyBufferQueue{status});
    connector->sinkQueue_ = std::move(queue);
    if (streamingClientsHandler) {
        connector->streamingClientsListener_ =
            std::make_unique<StreamingClientsListener>(*source, nullptr, std::move(streamingClientsHandler));
    }
    if (messageHandler)
        connector->logListener_ = std::make_unique<LogListener>(*source, std::move(messageHandler));
    return connector;
}

// Members go in reverse order of declaration, so both listeners are destroyed before the queue is
// released.
Connector::~Connector() = default;

bool Connector::isStreaming() const {
    return state() == State::streaming;
}

Connector::State Connector::state() const {
    std::lock_guard lock(lock_);
    return state_;
}

void Connector::startStream() {
    {
        std::lock_guard lock(lock_);
        if (state_ != State::idle) return;
        // Claims the start before the lock is dropped: a second caller sees starting and returns
        // at once, without waiting for the outcome.
        state_ = State::starting;
    }
    const OSStatus status = CMIODeviceStartStream(deviceID_, sinkStreamID_);
    std::lock_guard lock(lock_);
    if (status != 0) {
        // Back to idle, so the start can be tried again.
        state_ = State::idle;
        throw Error(E::failedStartingStream{status});
    }
    state_ = State::streaming;
}

void Connector::stopStream() {
    {
        std::lock_guard lock(lock_);
        if (state_ != State::streaming) return;
        state_ = State::stopping;
    }
    const OSStatus status = CMIODeviceStopStream(deviceID_, sinkStreamID_);
    std::lock_guard lock(lock_);
    if (status != 0) {
        // The stream counts as still running, so frames are accepted again and the stop can be
        // repeated.
        state_ = State::streaming;
        throw Error(E::failedStoppingStream{status});
    }
    state_ = State::idle;
}

void Connector::enqueuePixelBuffer(const CVPixelBufferRef& pixelBuffer) {
    std::lock_guard lock(lock_);
    if (state_ == State::idle) throw Error(E::invalidStateForEnqueuingSampleBuffer{});
    if (state_ != State::streaming) return;  // a start or stop is under way: the frame is dropped
    // The description is reused while frames keep the same format. A switch from 1920x1080 to
    // 1280x720 makes a new one, and if that fails the old one stays cached.
    if (!videoFormatDescription_ ||
        !CMVideoFormatDescriptionMatchesImageBuffer(videoFormatDescription_, pixelBuffer)) {
        CMVideoFormatDescriptionRef made;
        const OSStatus status = CMVideoFormatDescriptionCreateForImageBuffer(pixelBuffer, &made);
        if (status != 0 || !made) throw Error(E::failedCreatingVideoFormatDescription{status});
        videoFormatDescription_ = std::move(made);
    }
    CMSampleTimingInfo timing;
    // Stamped at enqueue time, under the lock, so timestamps follow the order in which frames
    // enter the queue.
    timing.presentationTimeStamp = CMClockGetTime(CMClockGetHostTimeClock());
    CMSampleBufferRef sample;
    const OSStatus status =
        CMSampleBufferCreateReadyWithImageBuffer(pixelBuffer, videoFormatDescription_, timing, &sample);
    if (status != 0 || !sample) throw Error(E::failedCreatingImageBuffer{status});
    // A refusal loses only this frame: state and cached description are unchanged, so the next one
    // can be tried.
    if (const OSStatus refused = sinkQueue_->enqueue(std::move(sample))) throw QueueError(refused);
}

OSStatus Connector::setDisconnectGracePeriod(std::chrono::duration<double> period) {
    double seconds = period.count();
    // Minus zero passes this check, as it is not less than zero; the next line drops its sign.
    if (std::isnan(seconds) || std::isinf(seconds) || seconds < 0) return kCMIOHardwareIllegalOperationError;
    if (seconds == 0) seconds = 0;  // minus zero counts as zero
    return CMIOObject::setNumberProperty(sourceStreamID_, seconds,
                                         Property::disconnectGracePeriod.selectorName());
}

Connector::Configuration connectorConfiguration(const CameraExtensionCommon::Configuration& configuration) {
    // The null description is enough, since enqueuePixelBuffer derives one from the frames
    // themselves.
    return {configuration.deviceUUID(), configuration.sourceStreamName(), configuration.sinkStreamName(),
            nullptr};
}
