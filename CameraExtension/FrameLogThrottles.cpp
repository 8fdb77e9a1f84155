/*
 * Matches each log line by its exact text against three known messages, each with its own
 * throttle, so a flood of one never holds back another.
 */
#include "CameraExtension/FrameLogThrottles.h"

#include "CameraExtensionCommon/CameraContract.h"

FrameLogThrottles::FrameLogThrottles(rt::Clock& clock) {
    // A count of 12 turns "Waiting for first buffer." into "Waiting for first buffer. (throttled:
    // 12)".
    auto withCount = [](std::string value, std::int64_t count) {
        return value + " (throttled: " + std::to_string(count) + ")";
    };
    for (const auto& text : {std::string(LogConstants::bufferRetriesFailed),
                             std::string(kWaitingForFirstBufferMessage), std::string(kUnsealedFrameMessage)})
        throttles_.push_back(
            std::make_unique<Throttle::FilteredValue<std::string>>(text, interval, withCount, clock));
}

std::optional<std::string> FrameLogThrottles::add(std::string value) {
    for (const auto& throttle : throttles_) {
        if (value == throttle->throttledValue()) return throttle->add(std::move(value));
    }
    return value;
}
