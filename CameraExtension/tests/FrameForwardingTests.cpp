// The road of a frame: producer -> sink stream -> tick -> source stream -> viewer, in virtual time.
#include "CameraExtension/FrameLogThrottles.h"
#include "CameraExtension/tests/CameraFixture.h"
#include "CameraExtensionCommon/CameraContract.h"
#include "Platform/coremedia/testing/UnsealedPixelBuffer.h"

using namespace std::chrono_literals;

namespace {

constexpr auto frameInterval = std::chrono::nanoseconds(1'000'000'000 / 30);

class FrameForwardingTest : public CameraFixture {
  protected:
    FrameForwardingTest() { start(); }
    std::vector<CMIOExtensionScheduledOutput> acknowledged() { return system->scheduledOutputs(sinkID()); }
};

}  // namespace

TEST_F(FrameForwardingTest, AProducedFrameReachesTheViewerAsTheSameBuffer) {
    auto watching = viewer(501);
    auto feeding = producer(900);
    received(watching);  // what the ticks sent before the producer came
    const auto sample = frame();
    ASSERT_EQ(feeding.queue->enqueue(sample), 0);
    env.advance(frameInterval);
    const auto samples = received(watching);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0], sample);  // the very sample buffer: no pixel copied
    EXPECT_EQ(samples[0]->formatDescription()->codecType(), kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    ASSERT_EQ(acknowledged().size(), 1u);
    EXPECT_EQ(acknowledged()[0].sequenceNumber, 1u);
    EXPECT_EQ(acknowledged()[0].hostTimeInNanoseconds, CMHostTimeNanoseconds());
}

TEST_F(FrameForwardingTest, OlderFramesAreDroppedUnacknowledgedAndOnlyTheNewestGoesOut) {
    auto watching = viewer(501);
    auto feeding = producer(900);
    received(watching);
    const auto older = frame();
    const auto newer = frame();
    ASSERT_EQ(feeding.queue->enqueue(older), 0);
    ASSERT_EQ(feeding.queue->enqueue(newer), 0);
    env.advance(frameInterval);
    EXPECT_EQ(received(watching), (std::vector<CMSampleBufferRef>{newer}));
    ASSERT_EQ(acknowledged().size(), 1u);
    EXPECT_EQ(acknowledged()[0].sequenceNumber, 2u);
    EXPECT_EQ(feeding.queue->count(), 0);
}

TEST_F(FrameForwardingTest, WithoutAProducerViewersSeeTheLandingImage) {
    auto watching = viewer(501);
    env.advance(frameInterval);
    const auto samples = received(watching);
    ASSERT_EQ(samples.size(), 2u);  // the first tick comes at once
    EXPECT_NE(samples[0], samples[1]);
    EXPECT_EQ(samples[0]->imageBuffer(), device().landingPageBuffer());
    EXPECT_EQ(samples[1]->imageBuffer(), device().landingPageBuffer());
    EXPECT_EQ(samples[0]->formatDescription()->codecType(), kCVPixelFormatType_32BGRA);
    EXPECT_EQ(samples[0]->formatDescription()->dimensions(), (CMVideoDimensions{1920, 1080}));
    const auto first = samples[0]->presentationTimeStamp();
    const auto second = samples[1]->presentationTimeStamp();
    EXPECT_EQ(second.value - first.value, frameInterval.count());
    EXPECT_TRUE(acknowledged().empty());
}

TEST_F(FrameForwardingTest, ACleanRunTicksAtTheFrameRate) {
    auto watching = viewer(501);
    const auto before = device().tickCount();
    env.advance(60s);
    EXPECT_EQ(device().tickCount() - before, 1800u);
    EXPECT_EQ(received(watching).size(), 8u);  // a viewer's queue keeps the newest eight
}

TEST_F(FrameForwardingTest, AConnectedProducerThatSendsNothingYetShowsNothing) {
    auto watching = viewer(501);
    auto feeding = producer(900);
    received(watching);
    inBandLines();
    platformLines.clear();
    env.advance(frameInterval * 30);
    EXPECT_TRUE(received(watching).empty());  // neither a frame nor the landing image
    const auto lines = inBandLines();
    EXPECT_EQ(count(lines, "Waiting for first buffer."), 30);  // every tick in the in-band log
    // The platform log gets it once per throttle interval, with the number held back.
    EXPECT_EQ(platformLines, (std::vector<std::string>{"Waiting for first buffer. (throttled: 0)"}));
}

TEST_F(FrameForwardingTest, AProducerThatStopsDeliveringIsRetriedThenGivenUp) {
    auto watching = viewer(501);
    auto feeding = producer(900);
    ASSERT_EQ(feeding.queue->enqueue(frame()), 0);
    env.advance(frameInterval);
    ASSERT_EQ(acknowledged().size(), 1u);
    inBandLines();
    platformLines.clear();

    // One tick finds nothing: five retries 3 ms apart, then one give-up line.
    env.advance(frameInterval);
    env.advance(14ms);
    EXPECT_TRUE(inBandLines().empty());
    env.advance(1ms);
    EXPECT_EQ(inBandLines(), (std::vector<std::string>{std::string(LogConstants::bufferRetriesFailed)}));

    // A frame that comes during the retries goes out with the retry that finds it.
    env.advance(frameInterval - 15ms + 4ms);
    const auto late = frame();
    ASSERT_EQ(feeding.queue->enqueue(late), 0);
    env.advance(3ms);
    EXPECT_EQ(received(watching).back(), late);

    // Silence: a give-up line per tick in band, one platform copy per throttle interval.
    received(watching);
    inBandLines();
    env.advance(frameInterval * 100 + 20ms);  // the last tick's retries end 15 ms after it
    EXPECT_EQ(count(inBandLines(), std::string(LogConstants::bufferRetriesFailed)), 100);
    env.advance(2 * FrameLogThrottles::interval);
    ASSERT_EQ(platformLines.size(), 3u);
    EXPECT_EQ(platformLines[0], "No buffer, giving up retries. (throttled: 0)");
    EXPECT_EQ(platformLines[1], "No buffer, giving up retries. (throttled: 1801)");
    EXPECT_TRUE(platformLines[2].starts_with("No buffer, giving up retries. (throttled: "));
    EXPECT_TRUE(received(watching).empty());
}

TEST_F(FrameForwardingTest, AFrameWhoseMemoryIsNotSealedIsRefusedAndViewersKeepTheLastGoodOne) {
    auto watching = viewer(501);
    auto feeding = producer(900);
    const auto good = frame();
    ASSERT_EQ(feeding.queue->enqueue(good), 0);
    env.advance(frameInterval);
    ASSERT_EQ(received(watching).back(), good);
    inBandLines();
    platformLines.clear();

    const auto pixels =
        testsupport::unsealedPixelBuffer(64, 36, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    ASSERT_TRUE(pixels);
    CMVideoFormatDescriptionRef description;
    ASSERT_EQ(CMVideoFormatDescriptionCreateForImageBuffer(pixels, &description), 0);
    for (int i = 0; i < 30; ++i) {
        CMSampleBufferRef unsealed;
        ASSERT_EQ(
            CMSampleBufferCreateReadyWithImageBuffer(pixels, description, CMSampleTimingInfo{}, &unsealed),
            0);
        ASSERT_EQ(feeding.queue->enqueue(unsealed), 0);
        env.advance(frameInterval);
    }
    EXPECT_TRUE(received(watching).empty()) << "viewers keep the last good frame";
    EXPECT_EQ(acknowledged().size(), 1u) << "only the good frame was shown";
    EXPECT_EQ(count(inBandLines(), kUnsealedFrameMessage), 30);
    EXPECT_EQ(platformLines,
              (std::vector<std::string>{std::string(kUnsealedFrameMessage) + " (throttled: 0)"}));

    const auto next = frame();
    ASSERT_EQ(feeding.queue->enqueue(next), 0);
    env.advance(frameInterval);
    EXPECT_EQ(received(watching), (std::vector<CMSampleBufferRef>{next}));
}

TEST_F(FrameForwardingTest, AConsumeErrorEndsTheTickWithoutRetries) {
    auto watching = viewer(501);
    auto feeding = producer(900);
    ASSERT_EQ(feeding.queue->enqueue(frame()), 0);
    env.advance(frameInterval);
    inBandLines();
    device().streamSink()->stream()->failNextConsumes(
        platform::PlatformError("test", 7, {{platform::kNSLocalizedDescriptionKey, "The queue went away."}}));
    env.advance(frameInterval);
    env.advance(frameInterval / 2);
    EXPECT_EQ(inBandLines(),
              (std::vector<std::string>{"Error occurred consuming buffers: The queue went away."}));
}

TEST_F(FrameForwardingTest, AfterTheProducerLeavesTheLandingImageReturns) {
    auto watching = viewer(501);
    auto feeding = producer(900);
    ASSERT_EQ(feeding.queue->enqueue(frame()), 0);
    env.advance(frameInterval);
    env.advance(frameInterval);  // a retry chain is pending now
    received(watching);
    feeding.backend.reset();
    env.advance(frameInterval);
    const auto samples = received(watching);
    ASSERT_FALSE(samples.empty());
    for (const auto& sample : samples) EXPECT_EQ(sample->imageBuffer(), device().landingPageBuffer());
}

namespace {
struct Interleaving {
    std::function<void()> onFirstConsume;
    static void altered(CMIOStreamID, void*, void* refCon) {
        auto* self = static_cast<Interleaving*>(refCon);
        if (auto run = std::exchange(self->onFirstConsume, nullptr)) run();
    }
};
}  // namespace

TEST_F(FrameForwardingTest, ALateFrameOfAnEarlierProducerDoesNotCountForTheNewOne) {
    auto watching = viewer(501);
    Interleaving interleaving;
    auto first = producer(900, &Interleaving::altered, &interleaving);
    HostSession second{system->connectHost(901), nullptr};
    ASSERT_EQ(second.backend->copyBufferQueue(sinkID(), nullptr, nullptr, second.queue), 0);
    // While the first producer's frame is being consumed, it leaves and the second one connects.
    interleaving.onFirstConsume = [&] {
        EXPECT_EQ(first.backend->stopStream(deviceID(), sinkID()), 0);
        EXPECT_EQ(second.backend->startStream(deviceID(), sinkID()), 0);
    };
    const auto sample = frame();
    ASSERT_EQ(first.queue->enqueue(sample), 0);
    inBandLines();
    env.advance(frameInterval);
    EXPECT_EQ(received(watching).back(), sample);  // the frame still goes out
    env.advance(frameInterval);
    const auto lines = inBandLines();
    // The new producer has delivered nothing: it is waited for, not retried.
    EXPECT_TRUE(contains(lines, "Waiting for first buffer."));
    EXPECT_EQ(count(lines, std::string(LogConstants::bufferRetriesFailed)), 0);
}

TEST_F(FrameForwardingTest, AConsumeThatDoesNotCompleteWithinAFrameIsGivenUp) {
    auto watching = viewer(501);
    Interleaving interleaving;
    auto feeding = producer(900, &Interleaving::altered, &interleaving);
    // The completion is held back until the next tick is already queued.
    interleaving.onFirstConsume = [&] { env.clock().advance(frameInterval); };
    ASSERT_EQ(feeding.queue->enqueue(frame()), 0);
    received(watching);
    inBandLines();
    env.advance(frameInterval);
    env.runUntilIdle();
    const auto lines = inBandLines();
    EXPECT_TRUE(contains(lines, "Consuming a buffer did not complete within one frame interval."));
    EXPECT_TRUE(received(watching).empty());  // the late completion's frame is dropped
    EXPECT_TRUE(acknowledged().empty());
    // The timer goes on.
    const auto next = frame();
    ASSERT_EQ(feeding.queue->enqueue(next), 0);
    env.advance(frameInterval);
    EXPECT_EQ(received(watching), (std::vector<CMSampleBufferRef>{next}));
}

TEST_F(FrameForwardingTest, RetriesAreAtLeastAMillisecondApartAtHighFrameRates) {
    // At 150 frames a second the retry interval is 0.67 ms: the retries still wait 1 ms each.
    camera.reset();
    start([](TestConfiguration& configuration) { configuration.rate = 150; });
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / 150);
    auto watching = viewer(501);
    auto feeding = producer(900);
    ASSERT_EQ(feeding.queue->enqueue(frame()), 0);
    env.advance(interval);
    inBandLines();
    env.advance(interval);  // a tick that finds nothing
    env.advance(4ms);
    EXPECT_EQ(count(inBandLines(), std::string(LogConstants::bufferRetriesFailed)), 0);
    env.advance(1ms);
    EXPECT_EQ(count(inBandLines(), std::string(LogConstants::bufferRetriesFailed)), 1);
}
