// The frame timer and frame forwarding of DeviceSource, and the sending of the landing image.
#include <algorithm>

#include "CameraExtension/DeviceSource.h"
#include "CameraExtension/FrameLogThrottles.h"
#include "CameraExtensionCommon/CameraContract.h"
#include "Platform/coremedia/HostClock.h"

std::unique_ptr<rt::DispatchTimerSource> DeviceSource::makeUnifiedTimer() {
    // The frame rate is within [1, maxFrameRate] (checked when the device source was made), so the
    // period is at least a millisecond.
    const auto rate = std::clamp<std::int64_t>(configuration_->frameRate(), 1, Error::maxFrameRate);
    FrameTiming timing;
    timing.frameInterval = rt::Duration(1'000'000'000 / rate);
    timing.retryInterval =
        std::chrono::duration<double>(0.5 * (1.0 / static_cast<double>(rate)) / retryCount);
    timing.retryDelay =
        std::max<rt::Duration>(std::chrono::duration_cast<std::chrono::milliseconds>(timing.retryInterval),
                               std::chrono::milliseconds(1));

    auto timer = std::make_unique<rt::DispatchTimerSource>(timerQueue_);
    timer->schedule(timerQueue_.clock().now(), timing.frameInterval);
    timer->setEventHandler([weak = weak_from_this(), timing] {
        if (auto self = weak.lock()) self->unifiedTick(timing);
    });
    return timer;
}

void DeviceSource::unifiedTick(const FrameTiming& timing) {
    ticks_.fetch_add(1, std::memory_order_relaxed);
    auto source = streamSource_ ? streamSource_->stream() : nullptr;
    if (!source) return;
    if (consume_) {
        // The previous tick's consume has had one frame interval: give it up and go on.
        consume_.reset();
        log("Consuming a buffer did not complete within one frame interval.");
    }
    auto producer = currentProducer();
    auto sink = streamSink_ ? streamSink_->stream() : nullptr;
    if (producer.client && sink) {
        pullPushFrame(
            Consume{0, std::move(producer), std::move(sink), std::move(source), timing, retryCount});
    } else {
        sendLandingPage(source);
    }
}

void DeviceSource::retry(const FrameTiming& timing, int retriesLeft) {
    // A retry never sends the landing image, and never overlaps a consume a tick has started.
    if (consume_) return;
    auto producer = currentProducer();
    auto sink = streamSink_ ? streamSink_->stream() : nullptr;
    auto source = streamSource_ ? streamSource_->stream() : nullptr;
    if (!producer.client || !sink || !source) return;
    pullPushFrame(Consume{0, std::move(producer), std::move(sink), std::move(source), timing, retriesLeft});
}

void DeviceSource::pullPushFrame(Consume consume) {
    consume.id = ++consumeSerial_;
    const auto id = consume.id;
    auto sink = consume.sink;
    auto client = consume.producer.client;
    consume_ = std::move(consume);
    // The completion runs on the stream's completion queue; its result is handled on the timer queue.
    sink->consumeSampleBuffer(
        client, [weak = weak_from_this(), id](CMSampleBufferRef buffer, std::uint64_t sequence,
                                              std::uint32_t discontinuity, bool more,
                                              std::optional<platform::PlatformError> error) {
            auto self = weak.lock();
            if (!self) return;
            self->timerQueue_.async([weak, id,
                                     result = ConsumeResult{std::move(buffer), sequence, discontinuity, more,
                                                            std::move(error)}]() mutable {
                if (auto self = weak.lock()) self->consumeCompleted(id, std::move(result));
            });
        });
}

void DeviceSource::consumeCompleted(std::uint64_t id, ConsumeResult result) {
    // A completion of a consume that was given up changes nothing; its buffer is dropped.
    if (!consume_ || consume_->id != id) return;
    Consume consume = std::move(*consume_);
    consume_.reset();

    if (result.error) {
        log("Error occurred consuming buffers: " + result.error->localizedDescription());
        return;
    }
    if (result.buffer && result.hasMore) {
        // An older frame: dropped unacknowledged; the next one is taken at once.
        pullPushFrame(std::move(consume));
        return;
    }
    if (result.buffer) {
        // Viewers map the producer's very memory: memory the producer could still hand out writable would
        // let any viewer paint over what every other viewer sees. Such a frame is not shown; viewers keep
        // what they last got.
        const auto& pixels = result.buffer->imageBuffer();
        if (!pixels || !CVPixelBufferContentsAreSealed(*pixels)) {
            log(kUnsealedFrameMessage);
            return;
        }
        const std::uint64_t now = CMHostTimeNanoseconds();
        consume.source->sendSampleBuffer(result.buffer, result.discontinuity, now);
        consume.sink->notifyScheduledOutputChanged(CMIOExtensionScheduledOutput{result.sequenceNumber, now});
        markDelivered(consume.producer);
        return;
    }
    if (!hasDelivered(consume.producer)) {
        // Only the producer still connected waits; an earlier one's empty answer ends quietly.
        if (currentProducer().connection == consume.producer.connection) log(kWaitingForFirstBufferMessage);
        return;
    }
    if (consume.retriesLeft < 1) {
        log(std::string(LogConstants::bufferRetriesFailed));
        return;
    }
    timerQueue_.asyncAfter(consume.timing.retryDelay, [weak = weak_from_this(), timing = consume.timing,
                                                       left = consume.retriesLeft - 1] {
        if (auto self = weak.lock()) self->retry(timing, left);
    });
}

bool DeviceSource::markDelivered(const Producer& producer) {
    std::lock_guard lock(producerMutex_);
    if (producer_.connection != producer.connection) return false;
    producerHasDeliveredFrame_ = true;
    return true;
}

bool DeviceSource::hasDelivered(const Producer& producer) const {
    std::lock_guard lock(producerMutex_);
    return producer_.connection == producer.connection && producerHasDeliveredFrame_;
}

void DeviceSource::sendLandingPage(const std::shared_ptr<CMIOExtensionStream>& stream) {
    CMSampleTimingInfo timing;
    timing.duration = kCMTimeZero;
    timing.presentationTimeStamp = CMClockGetTime(CMClockGetHostTimeClock());
    timing.decodeTimeStamp = kCMTimeZero;
    CMSampleBufferRef sample;
    const OSStatus status = CMSampleBufferCreateForImageBuffer(landingPageBuffer_, true,
                                                               landingPageVideoDescription_, timing, &sample);
    if (status != 0 || !sample) {
        log("Error creating landing page sample buffer: " + std::to_string(status));
        return;
    }
    stream->sendSampleBuffer(sample, CMIOExtensionStreamDiscontinuityFlagNone, CMHostTimeNanoseconds());
}
