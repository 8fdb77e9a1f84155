#include "CameraExtension/DeviceSource.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "CameraExtension/FrameLogThrottles.h"
#include "Platform/coremedia/HostClock.h"

using CameraExtensionCommon::Configuration;

std::string formatLogSeconds(double seconds) {
    if (std::isnan(seconds)) return "nan";
    if (std::isinf(seconds)) return seconds > 0 ? "inf" : "-inf";
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, seconds).ptr;
    std::string result(text, end);
    if (result.find_first_of(".e") == std::string::npos) result += ".0";
    return result;
}

std::shared_ptr<DeviceSource> DeviceSource::make(std::shared_ptr<const Configuration> configuration,
                                                 std::optional<platform::OSLogger> logger, Options options) {
    auto source =
        std::shared_ptr<DeviceSource>(new DeviceSource(std::move(configuration), std::move(options)));
    source->build(std::move(logger));
    return source;
}

DeviceSource::DeviceSource(std::shared_ptr<const Configuration> configuration, Options options)
    : configuration_(std::move(configuration)), options_(std::move(options)) {}

void DeviceSource::build(std::optional<platform::OSLogger> logger) {
    const Configuration& configuration = *configuration_;
    streamLogger_ = StreamLogger::make(configuration.logMessagePrefix(),
                                       std::make_shared<FrameLogThrottles>(), std::move(logger));
    if (configuration.frameRate() < 1 || configuration.frameRate() > Error::maxFrameRate)
        throw Error(Error::invalidFrameRate{configuration.frameRate()});

    videoDescription_ = CameraFormat::videoDescription(configuration);
    log("Buffer pool created.");
    landingPageBuffer_ =
        LandingPage::makeBuffer(configuration, kCVPixelFormatType_32BGRA, options_.resourceFolders);
    landingPageVideoDescription_ =
        Configuration::makeVideoFormatDescription(kCVPixelFormatType_32BGRA, configuration.resolution());
    log("Landing page initialized.");

    const auto identifier = configuration.deviceUUID();
    device_ = CMIOExtensionDevice::make(configuration.name(), identifier, identifier.uuidString(),
                                        weak_from_this());
    log("Device " + configuration.name() + " created.");
    auto source = StreamSource::make(device_, configuration, weak_from_this());
    streamSink_ = StreamSink::make(device_, configuration, weak_from_this());
    log("Stream source and stream sink initialized and added to device.");
    streamSource_ = std::move(source);

    if (!streamSource_->stream()) throw Error(Error::streamUnexpectedlyNil{});
    if (configuration.logCollectionMode() == LogCollectionMode::pull) {
        streamLogger_->start(StreamLogger::Pull{});
    } else {
        streamLogger_->start(StreamLogger::Push{streamSource_->stream()});
    }
    log("Log delivery started.");
    log("Device source successfully initialized.");
}

DeviceSource::~DeviceSource() {
    if (timer_) timer_->cancel();
    if (pendingTeardown_) pendingTeardown_->timer.cancel();
}

void DeviceSource::log(const std::string& message) {
    if (streamLogger_) streamLogger_->pushLogEntry(message, LogBehavior::standard);
}

std::set<CMIOExtensionProperty> DeviceSource::availableProperties() {
    return {CMIOExtensionPropertyDeviceTransportType, CMIOExtensionPropertyDeviceModel};
}

CMIOExtensionDeviceProperties DeviceSource::deviceProperties(
    const std::set<CMIOExtensionProperty>& properties) {
    CMIOExtensionDeviceProperties answer;
    if (properties.contains(CMIOExtensionPropertyDeviceTransportType))
        answer.setTransportType(kIOAudioDeviceTransportTypeVirtual);
    if (properties.contains(CMIOExtensionPropertyDeviceModel)) answer.setModel(configuration_->model());
    return answer;
}

DeviceSource::State DeviceSource::state() {
    return syncQueue_.syncResult([this] {
        return State{streamingCounter_, currentProducer().client != nullptr, timer_ != nullptr,
                     pendingTeardown_.has_value(), disconnectGracePeriod_.count()};
    });
}

// ---- Viewers, producer and grace period (sync queue) ----

void DeviceSource::startStreamingSource() {
    syncQueue_.sync([this] {
        logConsumerChurnIfNeeded();
        cancelPendingTeardown();
        const auto before = streamingCounter_;
        if (streamingCounter_ < std::numeric_limits<std::uint32_t>::max()) ++streamingCounter_;
        if (before == 0 && !timer_) {
            log("First consumer connected. Grace period: " +
                formatLogSeconds(disconnectGracePeriod_.count()) + "s.");
            timer_ = makeUnifiedTimer();
            timersMade_.fetch_add(1);
            timer_->resume();
        }
        logState();
    });
}

void DeviceSource::stopStreamingSource() {
    syncQueue_.sync([this] {
        if (streamingCounter_ == 0) {
            log("stopStreamingSource called with counter already at 0 — ignoring.");
            return;
        }
        lastConsumerDisconnectTime_ = CMHostTimeNanoseconds();
        --streamingCounter_;
        if (streamingCounter_ == 0) {
            if (disconnectGracePeriod_ > Seconds::zero()) {
                scheduleDeferredTeardown();
            } else {
                teardownTimer();
            }
        }
        logState();
    });
}

DeviceSource::Seconds DeviceSource::setDisconnectGracePeriod(Seconds period) {
    return syncQueue_.syncResult([&] {
        if (std::isfinite(period.count())) {
            disconnectGracePeriod_ = period > Seconds::zero() ? period : Seconds::zero();
            log("Disconnect grace period set to " + formatLogSeconds(disconnectGracePeriod_.count()) + "s.");
        } else {
            log("Rejected non-finite disconnect grace period: " + formatLogSeconds(period.count()) +
                ". Keeping current value " + formatLogSeconds(disconnectGracePeriod_.count()) + "s.");
        }
        return disconnectGracePeriod_;
    });
}

void DeviceSource::startStreamingSink(const CMIOExtensionClientRef& client) {
    syncQueue_.sync([&] {
        {
            std::lock_guard lock(producerMutex_);
            producer_ = Producer{client, ++producerConnections_};
            producerHasDeliveredFrame_ = false;
        }
        log("Producer connected.");
        logState();
    });
}

void DeviceSource::stopStreamingSink(const CMIOExtensionClientRef& client) {
    syncQueue_.sync([&] {
        bool current = false;
        {
            std::lock_guard lock(producerMutex_);
            current = producer_.client && producer_.client == client;
            if (current) producer_ = Producer{};
        }
        if (current) {
            log("Producer disconnected.");
        } else {
            log("A producer that is not the connected one stopped; the connected producer stays.");
        }
        logState();
    });
}

DeviceSource::Producer DeviceSource::currentProducer() const {
    std::lock_guard lock(producerMutex_);
    return producer_;
}

void DeviceSource::logConsumerChurnIfNeeded() {
    if (lastConsumerDisconnectTime_ == 0 || !(disconnectGracePeriod_ > Seconds::zero())) return;
    const std::uint64_t now = CMHostTimeNanoseconds();
    const std::uint64_t elapsed =
        now > lastConsumerDisconnectTime_ ? (now - lastConsumerDisconnectTime_) / 1'000'000 : 0;
    // A period whose milliseconds do not fit 64 bits counts as endless.
    const double graceMilliseconds =
        std::chrono::duration<double, std::milli>(disconnectGracePeriod_).count();
    const std::uint64_t grace = graceMilliseconds >= 18446744073709551615.0
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : static_cast<std::uint64_t>(graceMilliseconds);
    if (elapsed <= grace) {
        log("Consumer reconnected " + std::to_string(elapsed) + "ms after last disconnect (within " +
            formatLogSeconds(disconnectGracePeriod_.count()) + "s grace period).");
    }
}

void DeviceSource::cancelPendingTeardown() {
    if (!pendingTeardown_) return;
    pendingTeardown_->timer.cancel();
    pendingTeardown_.reset();
    log("Cancelled pending teardown — consumer reconnected within grace period.");
}

void DeviceSource::scheduleDeferredTeardown() {
    const auto id = ++teardownSerial_;
    PendingTeardown pending{id, {}};
    // A period the clock cannot reach never ends: the timer runs until a viewer comes back and leaves again
    // with a shorter period in effect.
    const auto& clock = syncQueue_.clock();
    const Seconds limit = rt::Instant::max() - clock.now();
    if (disconnectGracePeriod_ < limit) {
        const auto delay = std::chrono::duration_cast<rt::Duration>(disconnectGracePeriod_);
        pending.timer = syncQueue_.asyncAfter(delay, [weak = weak_from_this(), id] {
            if (auto self = weak.lock()) self->teardownIfStillIdle(id);
        });
    }
    pendingTeardown_ = std::move(pending);
    log("Last consumer disconnected — teardown deferred by " +
        formatLogSeconds(disconnectGracePeriod_.count()) + "s.");
}

void DeviceSource::teardownIfStillIdle(std::uint64_t teardown) {
    // A teardown already posted when it was cancelled finds another (or no) pending teardown.
    if (!pendingTeardown_ || pendingTeardown_->id != teardown || streamingCounter_ != 0) return;
    pendingTeardown_.reset();
    teardownTimer();
    log("Grace period expired — stream stopped.");
}

void DeviceSource::teardownTimer() {
    // Cancelling never waits: a tick already running finishes on the timer queue.
    if (timer_) timer_->cancel();
    timer_.reset();
}

void DeviceSource::logState() {
    const bool producer = currentProducer().client != nullptr;
    log("State: consumers=" + std::to_string(streamingCounter_) + ", producer=" + (producer ? "1" : "0") +
        ", stream=" + (timer_ ? "active" : "inactive"));
}
