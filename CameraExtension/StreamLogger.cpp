#include "CameraExtension/StreamLogger.h"

#include <ctime>
#include <utility>

#include "CameraExtensionCommon/CameraContract.h"
#include "CameraExtensionCommon/Property.h"
#include "Common/Throttle/Passthrough.h"

using CameraExtensionCommon::Property;

std::string streamLogTimestamp(rt::WallTime time) {
    const auto since = time.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&whole, &local);
    char text[40];
    const auto length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text, length) + "." + (milliseconds < 100 ? (milliseconds < 10 ? "00" : "0") : "") +
           std::to_string(milliseconds);
}

std::string shortenedForLog(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // a continuation byte
    return std::string(text.substr(0, cut)) + "… (" + std::to_string(text.size()) + " bytes)";
}

std::shared_ptr<StreamLogger> StreamLogger::make(std::optional<std::string> messagePrefix,
                                                 std::shared_ptr<StringThrottleProtocol> throttle,
                                                 std::optional<platform::OSLogger> logger) {
    if (!throttle) throttle = std::make_shared<Throttle::Passthrough>();
    return std::shared_ptr<StreamLogger>(
        new StreamLogger(messagePrefix.value_or(""), std::move(throttle), std::move(logger)));
}

StreamLogger::StreamLogger(std::string prefix, std::shared_ptr<StringThrottleProtocol> throttle,
                           std::optional<platform::OSLogger> logger)
    : logMessagePrefix_(std::move(prefix)),
      systemLogger_(std::move(logger)),
      throttle_(std::move(throttle)) {}

StreamLogger::~StreamLogger() {
    if (pushTimer_) pushTimer_->cancel();
    pushTimer_.reset();
    loggingQueue_.reset();
}

void StreamLogger::start(Mode mode) {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::initialized) throw Error(Error::alreadyStarted{});
        if (std::holds_alternative<Pull>(mode)) {
            state_ = State::pulled;
            return;
        }
        auto stream = std::get<Push>(mode).stream;
        loggingQueue_ =
            std::make_unique<rt::DispatchQueue>("app.quolt.cameraExtension.device.source.logging");
        pushTimer_ = std::make_unique<rt::DispatchTimerSource>(*loggingQueue_);
        pushTimer_->setEventHandler([weak = weak_from_this(), stream] {
            auto self = weak.lock();
            if (!self) return;
            self->pushBatch(stream);
            // The logger's destructor waits for this queue: its last reference must not drop here.
            if (self.use_count() == 1) rt::poolExecutor().post([self = std::move(self)] {});
        });
        firstPush_ = loggingQueue_->clock().now() + firstPushDelay;
        state_ = State::pushing;
        pushTimer_->resume();
    }
    armPushTimer();  // the first push time, for what was logged before and during the start
}

void StreamLogger::armPushTimer() {
    std::lock_guard lock(mutex_);
    if (state_ != State::pushing || pushArmed_) return;
    pushArmed_ = true;
    // The next push time after now: the first, or one a whole number of intervals after it.
    const auto now = loggingQueue_->clock().now();
    auto deadline = firstPush_;
    if (now >= deadline) deadline += ((now - deadline) / pushInterval + 1) * pushInterval;
    pushTimer_->schedule(deadline);
}

void StreamLogger::pushBatch(const std::shared_ptr<CMIOExtensionStream>& stream) {
    pullLogQueue(stream);
    {
        std::lock_guard lock(mutex_);
        pushArmed_ = false;
    }
    // A line logged from here on arms the timer itself; one that waits already (taken as the next batch's
    // first) arms it now.
    if (!carried_) carried_ = logQueue_.dequeue();
    if (carried_) armPushTimer();
}

void StreamLogger::pushLogEntry(const std::string& whole, LogBehavior behavior) {
    const std::string message = shortenedForLog(whole, maxMessageBytes);
    const auto line =
        logMessagePrefix_ + " " + streamLogTimestamp(rt::currentClock().wallNow()) + " " + message;
    try {
        logQueue_.enqueue(line);
        armPushTimer();
    } catch (const BoundedSafeQueue<std::string>::Error&) {
        // a full queue drops the new line
    }
    if (behavior != LogBehavior::standard || !systemLogger_) return;
    std::optional<std::string> copy;
    {
        std::lock_guard lock(mutex_);
        copy = throttle_->add(message);
    }
    if (copy) systemLogger_->log(platform::OSLogType::info, *copy);
}

std::string StreamLogger::popLogEntry() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::pulled) return std::string(LogConstants::unsupportedLogCollectionModeMessage);
    }
    if (auto line = logQueue_.dequeue()) return *line;
    return std::string(LogConstants::noLogMessagesAvailableMessage);
}

bool StreamLogger::isPushing() const {
    std::lock_guard lock(mutex_);
    return state_ == State::pushing;
}

bool StreamLogger::isPulled() const {
    std::lock_guard lock(mutex_);
    return state_ == State::pulled;
}

void StreamLogger::pullLogQueue(const std::shared_ptr<CMIOExtensionStream>& stream) {
    std::string batch;
    bool any = false;
    auto next = [&]() -> std::optional<std::string> {
        if (carried_) return std::exchange(carried_, std::nullopt);
        return logQueue_.dequeue();
    };
    while (auto line = next()) {
        const std::size_t separator = any ? Property::logMessagesSeparator.size() : 0;
        if (any && batch.size() + separator + line->size() > maxBatchBytes) {
            carried_ = std::move(line);  // the first line of the next batch
            break;
        }
        if (any) batch += Property::logMessagesSeparator;
        batch += *line;
        any = true;
    }
    if (!any) return;
    stream->notifyPropertiesChanged(
        {{Property::log.property(), CMIOExtensionPropertyState{platform::PlistValue(std::move(batch))}}});
}
