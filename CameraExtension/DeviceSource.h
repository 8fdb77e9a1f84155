// DeviceSource: the centre of the virtual camera. It owns the published device, both streams, the in-band
// log, the landing image and two serial queues, and decides what viewers see:
// - viewers (source-stream starts not yet stopped) are counted on the sync queue; the first one starts the
//   frame timer, and the last one's leaving stops it at once or after the disconnect grace period, during
//   which a returning viewer finds the same timer still running;
// - the producer (the client that started the sink stream) is remembered with a serial number of its
//   connection, so that a late completion of an earlier producer never counts as the new one's frame;
// - each tick of the frame timer, on the timer queue, forwards the newest frame the producer queued (the
//   same sample buffer, no pixel copied, older ones dropped and left unacknowledged), retries a few times
//   within half a frame interval when nothing new came, or sends the landing image while no producer is
//   connected. The wait for one consume is bounded: a consume still outstanding at the next tick is
//   abandoned with a log line, and a completion that arrives after that is ignored.
// Threading: the platform calls the device-source and delegate operations on the provider's queue; every
// viewer, producer and grace-period change runs synchronously on the sync queue; ticks, consumes and
// retries run on the timer queue and never wait for the sync queue. The producer fields are guarded by
// their own mutex, written on the sync queue and read (the delivered flag also written) on the timer queue.
// Lifetime: owned by the provider source; the streams and the platform objects hold it weakly, and so do
// the frame timer, retries and the grace-period teardown, so none of them extends its life. Destruction
// cancels the timer and a pending teardown (a tick already running finishes), and ends the queues: jobs
// still queued on them are dropped. Its last reference may drop on any thread, also on its own queues.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "CameraExtension/CameraFormat.h"
#include "CameraExtension/DeviceSourceError.h"
#include "CameraExtension/LandingPage.h"
#include "CameraExtension/StreamLogger.h"
#include "CameraExtension/Streams.h"
#include "Platform/cmio/extension/ExtensionDevice.h"
#include "Platform/foundation/log/OSLog.h"
#include "Platform/runtime/DispatchQueue.h"

struct DeviceSourceOptions {
    // Where the landing picture is looked for.
    std::vector<std::filesystem::path> resourceFolders = LandingPage::resourceFolders();
};

class DeviceSource final : public CMIOExtensionDeviceSource,
                           public StreamSourceDelegate,
                           public StreamSinkDelegate,
                           public std::enable_shared_from_this<DeviceSource> {
  public:
    using Error = DeviceSourceError;

    using Options = DeviceSourceOptions;

    // What tests and benchmarks observe of the bookkeeping.
    struct State {
        std::uint32_t consumers = 0;
        bool producer = false;
        bool timerRunning = false;
        bool teardownPending = false;
        double disconnectGracePeriod = 0;
        bool operator==(const State&) const = default;
    };

    // Makes the device with its two streams and starts the log. Throws DeviceSourceError,
    // ConfigurationError, StreamLoggerError or the platform's error from adding a stream.
    static std::shared_ptr<DeviceSource> make(
        std::shared_ptr<const CameraExtensionCommon::Configuration> configuration,
        std::optional<platform::OSLogger> logger, Options options = {});
    ~DeviceSource() override;

    const std::shared_ptr<CMIOExtensionDevice>& device() const { return device_; }
    const std::shared_ptr<StreamSource>& streamSource() const { return streamSource_; }
    const std::shared_ptr<StreamSink>& streamSink() const { return streamSink_; }
    const CameraExtensionCommon::Configuration& configuration() const { return *configuration_; }
    const CVPixelBufferRef& landingPageBuffer() const { return landingPageBuffer_; }
    const CMVideoFormatDescriptionRef& videoDescription() const { return videoDescription_; }

    State state();
    // Ticks run so far and frame timers made so far (a timer kept through a grace period counts once).
    std::uint64_t tickCount() const { return ticks_.load(); }
    std::uint64_t timersMade() const { return timersMade_.load(); }

    // CMIOExtensionDeviceSource
    std::set<CMIOExtensionProperty> availableProperties() override;
    CMIOExtensionDeviceProperties deviceProperties(
        const std::set<CMIOExtensionProperty>& properties) override;
    void setDeviceProperties(const CMIOExtensionDeviceProperties&) override {}

    // StreamSourceDelegate
    void startStreamingSource() override;
    void stopStreamingSource() override;
    Seconds setDisconnectGracePeriod(Seconds period) override;
    std::shared_ptr<StreamLogger> streamLogger() override { return streamLogger_; }

    // StreamSinkDelegate
    void startStreamingSink(const CMIOExtensionClientRef& client) override;
    void stopStreamingSink(const CMIOExtensionClientRef& client) override;

  private:
    struct Producer {
        CMIOExtensionClientRef client;
        std::uint64_t connection = 0;
    };
    // Frame timing derived from the frame rate when a timer is made.
    struct FrameTiming {
        rt::Duration frameInterval{};
        std::chrono::duration<double> retryInterval{};  // half a frame interval shared by the retries
        rt::Duration retryDelay{};  // the retry interval in whole milliseconds, at least 1 ms
    };
    static constexpr int retryCount = 5;

    struct Consume {
        std::uint64_t id = 0;
        Producer producer;
        std::shared_ptr<CMIOExtensionStream> sink;
        std::shared_ptr<CMIOExtensionStream> source;
        FrameTiming timing;
        int retriesLeft = 0;
    };
    struct ConsumeResult {
        CMSampleBufferRef buffer;
        std::uint64_t sequenceNumber = 0;
        std::uint32_t discontinuity = 0;
        bool hasMore = false;
        std::optional<platform::PlatformError> error;
    };
    struct PendingTeardown {
        std::uint64_t id = 0;
        rt::TimerHandle timer;  // none when the grace period is too long to ever end
    };

    DeviceSource(std::shared_ptr<const CameraExtensionCommon::Configuration> configuration, Options options);
    void build(std::optional<platform::OSLogger> logger);
    void log(const std::string& message);

    // Viewers, producer and grace period; on the sync queue.
    void logConsumerChurnIfNeeded();
    void cancelPendingTeardown();
    void scheduleDeferredTeardown();
    void teardownIfStillIdle(std::uint64_t teardown);
    void teardownTimer();
    void logState();
    Producer currentProducer() const;

    // Frames; on the timer queue.
    std::unique_ptr<rt::DispatchTimerSource> makeUnifiedTimer();
    void unifiedTick(const FrameTiming& timing);
    void retry(const FrameTiming& timing, int retriesLeft);
    void pullPushFrame(Consume consume);
    void consumeCompleted(std::uint64_t id, ConsumeResult result);
    void sendLandingPage(const std::shared_ptr<CMIOExtensionStream>& stream);
    bool markDelivered(const Producer& producer);
    bool hasDelivered(const Producer& producer) const;

    const std::shared_ptr<const CameraExtensionCommon::Configuration> configuration_;
    const Options options_;
    // The queues come first: what posts to them (timer, teardown) goes before they do.
    rt::DispatchQueue timerQueue_{"app.quolt.cameraExtension.device.source.timer"};
    rt::DispatchQueue syncQueue_{"app.quolt.cameraExtension.device.source.sync"};
    std::shared_ptr<StreamLogger> streamLogger_;
    std::shared_ptr<CMIOExtensionDevice> device_;
    std::shared_ptr<StreamSource> streamSource_;
    std::shared_ptr<StreamSink> streamSink_;
    CVPixelBufferRef landingPageBuffer_;
    CMVideoFormatDescriptionRef videoDescription_;
    CMVideoFormatDescriptionRef landingPageVideoDescription_;

    // Sync queue only.
    std::unique_ptr<rt::DispatchTimerSource> timer_;
    std::uint32_t streamingCounter_ = 0;
    std::optional<PendingTeardown> pendingTeardown_;
    std::uint64_t teardownSerial_ = 0;
    std::uint64_t lastConsumerDisconnectTime_ = 0;  // host nanoseconds; 0: no viewer has left yet
    Seconds disconnectGracePeriod_{0};

    // Written on the sync queue, read on the timer queue.
    mutable std::mutex producerMutex_;
    Producer producer_;
    bool producerHasDeliveredFrame_ = false;
    std::uint64_t producerConnections_ = 0;

    // Timer queue only.
    std::optional<Consume> consume_;
    std::uint64_t consumeSerial_ = 0;

    std::atomic<std::uint64_t> ticks_{0};
    std::atomic<std::uint64_t> timersMade_{0};
};

// A duration in seconds as log lines write it: the shortest text that reads back as the value, with a
// fractional part ("5.0", "0.25"); "inf", "-inf" and "nan" for the values that are no number.
std::string formatLogSeconds(double seconds);
