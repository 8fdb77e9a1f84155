/*
 * Tests the camera's source and sink streams from the host's side, with a recording delegate in
 * the place of the device. A host's start, stop or property write arrives at a stream, which
 * passes it to the delegate or answers it itself; the tests then compare the recorded calls, the
 * log lines and the values the host reads back. Streams, delegate and fixture share one logger in
 * pull mode. The delegate belongs to the fixture, and the streams do not keep it alive.
 */
#include "CameraExtension/Streams.h"

#include <gtest/gtest.h>

#include <cmath>

#include "CameraExtensionCommon/Property.h"
#include "CameraExtensionHost/CMIOObjectAccess.h"
#include "Platform/cmio/HostFace.h"
#include "Platform/cmio/testing/FakeCamera.h"
#include "Platform/coremedia/CFObjects.h"
#include "Platform/runtime/TaskEnvironment.h"

using CameraExtensionCommon::Property;

namespace {

// Keeps the calls as text in order of arrival. Source and sink write to one list, so a test can
// compare a whole sequence at once.
class RecordingDelegate final : public StreamSourceDelegate, public StreamSinkDelegate {
  public:
    explicit RecordingDelegate(std::shared_ptr<StreamLogger> logger) : logger_(std::move(logger)) {}
    void startStreamingSource() override { calls.push_back("start source"); }
    void stopStreamingSource() override { calls.push_back("stop source"); }
    Seconds setDisconnectGracePeriod(Seconds period) override {
        calls.push_back("grace " + std::to_string(period.count()));
        // A negative period counts as 0, and one that is not finite leaves the former period in
        // place. The caller gets the period in effect, which may differ from the one it asked for.
        if (std::isfinite(period.count())) period_ = period > Seconds::zero() ? period : Seconds::zero();
        return period_;
    }
    std::shared_ptr<StreamLogger> streamLogger() override { return logger_; }
    void startStreamingSink(const CMIOExtensionClientRef& client) override {
        calls.push_back("start sink " + std::to_string(client->pid()));
    }
    void stopStreamingSink(const CMIOExtensionClientRef& client) override {
        // A missing client is recorded as process 0.
        calls.push_back("stop sink " + std::to_string(client ? client->pid() : 0));
    }
    std::vector<std::string> calls;

  private:
    std::shared_ptr<StreamLogger> logger_;
    Seconds period_{0};
};

class StreamsTest : public ::testing::Test {
  protected:
    StreamsTest() {
        // Pull mode must be on before inBandLines runs: a logger that is not started answers a pop
        // with a refusal text, which is not empty, and the loop there would not end.
        logger->start(StreamLogger::Pull{});
        device = CMIOExtensionDevice::make(configuration.name(), configuration.deviceUUID(), std::nullopt,
                                           std::weak_ptr<CMIOExtensionDeviceSource>());
        // Both streams are made for the device before the provider is published, so a host meets a
        // device that is already complete.
        source = StreamSource::make(device, configuration, delegate);
        sink = StreamSink::make(device, configuration, delegate);
        provider->addDevice(device);
        system->publish(provider);
    }

    std::vector<std::string> inBandLines() {
        std::vector<std::string> lines;
        // Empty text marks the empty queue and ends the loop. A logged empty message does not end
        // it, since its line still has a time stamp. The 24 characters dropped are the leading
        // blank and the stamp, so the expected texts begin with a blank.
        for (auto line = logger->popLogEntry(); !line.empty(); line = logger->popLogEntry())
            lines.push_back(line.substr(24));
        return lines;
    }

    rt::TaskEnvironment env;
    VirtualCameraExtension::VoveveConfiguration configuration;
    std::shared_ptr<StreamLogger> logger = StreamLogger::make(std::nullopt, nullptr, std::nullopt);
    // The order of these members matters: the delegate takes the logger, the provider takes its
    // source, and the host connection further down takes the system.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(logger);
    std::shared_ptr<AcceptingProviderSource> providerSource = std::make_shared<AcceptingProviderSource>();
    std::shared_ptr<CMIOExtensionProvider> provider = CMIOExtensionProvider::make(providerSource, nullptr);
    std::shared_ptr<CMIOExtensionDevice> device;
    std::shared_ptr<StreamSource> source;
    std::shared_ptr<StreamSink> sink;
    std::shared_ptr<InProcessCMIO> system = InProcessCMIO::make();
    // Serves the plain CMIOObject calls of the tests as process 100; viewers and producers with
    // other process ids connect on their own.
    ScopedCMIOHostBackend host{system->connectHost(100)};
};

const auto scpi = Property::streamingClients.selectorName();
const auto logg = Property::log.selectorName();
const auto dgrp = Property::disconnectGracePeriod.selectorName();

}  // namespace

TEST_F(StreamsTest, ViewersAreCountedByProcessIdAndAnnounced) {
    const auto stream = source->stream()->objectID();
    EXPECT_EQ(CMIOObject::stringProperty(stream, scpi), "");
    auto first = system->connectHost(501);
    auto second = system->connectHost(733);
    ASSERT_EQ(first->startStream(device->objectID(), stream), 0);
    ASSERT_EQ(second->startStream(device->objectID(), stream), 0);
    // The property that held empty text above now lists the process ids, which the helper reads as
    // a set, so their order does not matter.
    EXPECT_EQ(CMIOObject::streamingClientPIDs(stream), (std::set<std::int32_t>{501, 733}));
    EXPECT_EQ(inBandLines(),
              (std::vector<std::string>{" Connected consumers: 1", " Connected consumers: 2"}));
    // Dropping a host connection ends its streaming without an explicit stop.
    second.reset();
    first.reset();
    EXPECT_EQ(inBandLines(),
              (std::vector<std::string>{" Connected consumers: 1", " Connected consumers: 0"}));
    EXPECT_EQ(CMIOObject::stringProperty(stream, scpi), "");  // the announced empty text
    // The delegate hears of every viewer that comes or goes, not just of the first and the last,
    // so deciding when to run is left to it.
    EXPECT_EQ(delegate->calls,
              (std::vector<std::string>{"start source", "start source", "stop source", "stop source"}));
}

TEST_F(StreamsTest, TheHostPullsLogLinesAndSetsTheGracePeriod) {
    const auto stream = source->stream()->objectID();
    EXPECT_EQ(CMIOObject::stringProperty(stream, logg), "");
    logger->pushLogEntry("first");
    // Whatever text is written, the write moves one line from the queue into the property. Once
    // the queue is empty, the next write makes the property empty text again.
    ASSERT_EQ(CMIOObject::setStringProperty(stream, "any", logg), 0);
    EXPECT_EQ(CMIOObject::stringProperty(stream, logg)->substr(24), " first");
    ASSERT_EQ(CMIOObject::setStringProperty(stream, "any", logg), 0);
    EXPECT_EQ(CMIOObject::stringProperty(stream, logg), "");

    const auto address = CMIOObjectPropertyAddress{dgrp, kCMIOObjectPropertyScopeGlobal, 0};
    // The getter hands over a reference that the caller owns, so the object is released once the
    // number has been taken out of it.
    auto readPeriod = [&] {
        CFTypeRef value = nullptr;
        std::uint32_t used = 0;
        CMIOObjectGetPropertyData(stream, &address, 0, nullptr, sizeof value, &used, &value);
        const double seconds = CFCastToNumber(value)->doubleValue();
        CFRelease(value);
        return seconds;
    };
    EXPECT_EQ(readPeriod(), 0);
    EXPECT_EQ(CMIOObject::setNumberProperty(stream, 2.5, dgrp), 0);
    EXPECT_EQ(readPeriod(), 2.5);
    // The write of -5 is accepted, yet the property shows what the delegate returned for it, 0.
    EXPECT_EQ(CMIOObject::setNumberProperty(stream, -5, dgrp), 0);
    EXPECT_EQ(readPeriod(), 0);  // the value in effect
    // Text that is not a number is refused by the stream itself with an error status and a log
    // line; it does not appear among the delegate's calls below.
    EXPECT_EQ(CMIOObject::setStringProperty(stream, "abc", dgrp),
              static_cast<OSStatus>(StreamErrorCase::invalidDisconnectGracePeriod));
    // Numbers that are not finite reach the device, which rejects them with a line of its own.
    EXPECT_EQ(CMIOObject::setNumberProperty(stream, std::numeric_limits<double>::infinity(), dgrp), 0);
    EXPECT_EQ(CMIOObject::setNumberProperty(stream, std::numeric_limits<double>::quiet_NaN(), dgrp), 0);
    EXPECT_EQ(readPeriod(), 0);
    // A text from the host is quoted shortened.
    EXPECT_EQ(CMIOObject::setStringProperty(stream, std::string(150 * 1024, 'x'), dgrp),
              static_cast<OSStatus>(StreamErrorCase::invalidDisconnectGracePeriod));
    const auto lines = inBandLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], " Failed to parse disconnectGracePeriod property value: \"abc\"");
    // The quotes count as well: 153600 + 2 = 153602 bytes. The 200 bytes kept are the opening
    // quote and 199 letters.
    EXPECT_EQ(lines[1], " Failed to parse disconnectGracePeriod property value: \"" + std::string(199, 'x') +
                            "… (153602 bytes)");
    EXPECT_EQ(delegate->calls,
              (std::vector<std::string>{"grace 2.500000", "grace -5.000000", "grace inf", "grace nan"}));
}

TEST_F(StreamsTest, StreamsAnswerTheirFormatAndBufferProperties) {
    const auto formats = source->formats();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats[0].formatDescription->codecType(), fourCC("420v"));
    const auto sourceProperties = source->streamProperties(source->availableProperties());
    EXPECT_EQ(sourceProperties.activeFormatIndex(), 0);
    // One frame lasts 1/30 s, which is the configuration's default rate.
    EXPECT_EQ(sourceProperties.frameDuration(), CMTimeMake(1, 30));
    const auto sinkProperties = sink->streamProperties(sink->availableProperties());
    EXPECT_EQ(sink->availableProperties().size(), 6u);
    EXPECT_EQ(sinkProperties.sinkBufferQueueSize(), 2);
    EXPECT_EQ(sinkProperties.sinkBuffersRequiredForStartup(), 1);
    // The sink returns no state for these two properties, in contrast to the queue size and the
    // start-up count above.
    EXPECT_FALSE(sinkProperties.state(CMIOExtensionPropertyStreamSinkBufferUnderrunCount));
    EXPECT_FALSE(sinkProperties.state(CMIOExtensionPropertyStreamSinkEndOfData));
}

TEST_F(StreamsTest, TheSinkTellsWhichProducerStartedAndStopped) {
    const auto stream = sink->stream()->objectID();
    auto producer = system->connectHost(900);
    // The producer fetches the queue before it starts the stream. Its capacity of 2 agrees with
    // the sink's queue size property.
    CMSimpleQueueRef queue;
    ASSERT_EQ(producer->copyBufferQueue(stream, nullptr, nullptr, queue), 0);
    EXPECT_EQ(queue->capacity(), 2);
    ASSERT_EQ(producer->startStream(device->objectID(), stream), 0);
    ASSERT_EQ(producer->stopStream(device->objectID(), stream), 0);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"start sink 900", "stop sink 900"}));
    // The sink still knows its last producer after the stop.
    EXPECT_EQ(sink->client()->pid(), 900);
}

TEST_F(StreamsTest, WithoutADelegateStartsFailAndWritesReportAnError) {
    const auto stream = source->stream()->objectID();
    // This drops the last owning reference to the delegate, so both streams now find none.
    delegate.reset();
    // The host's status distinguishes the failures: 1 for a start of either stream, 4 for a
    // property write.
    EXPECT_EQ(CMIODeviceStartStream(device->objectID(), stream), 1);
    EXPECT_EQ(CMIODeviceStartStream(device->objectID(), sink->stream()->objectID()), 1);
    EXPECT_EQ(CMIOObject::setNumberProperty(stream, 1, dgrp), 4);
    try {
        // Called directly, so that the error's domain and text can be checked along with its code,
        // 2.
        sink->stopStream();
        ADD_FAILURE();
    } catch (const platform::PlatformError& error) {
        EXPECT_EQ(error.code(), 2);
        EXPECT_EQ(error.domain(), "CameraExtension.StreamSink");
        EXPECT_EQ(error.localizedDescription(), "Missing delegate to stop stream.");
    }
}
