/*
 * Drives a Connector against the fake camera and checks both ends: the state, errors and statuses
 * its caller sees, and the starts, stops, queued frames and property writes the camera sees. A
 * frame goes from enqueuePixelBuffer into the sink stream's client queue, and cameraSide lets a
 * test take it out in the camera's place. That queue can be found only while the sink has a
 * streaming client, so startStream comes first. Delegate and handler calls are checked after
 * env.runUntilIdle, which runs the pending tasks.
 */
#include <cmath>

#include "CameraExtensionHost/Connector.h"
#include "CameraExtensionHost/tests/HostTestSupport.h"

using CameraExtensionCommon::Property;

namespace {

class Connectors : public CameraHostTest {
  protected:
    // Built from the same options as the fake camera, so all lookups succeed until a test changes
    // a field in its own copy.
    Connector::Configuration configuration() {
        return {cameraOptions().deviceUUID, cameraOptions().sourceStreamName, cameraOptions().sinkStreamName,
                nullptr};
    }
    std::shared_ptr<Connector> make(std::shared_ptr<ConnectorDelegate> delegate = nullptr) {
        return Connector::make(configuration(), nullptr, nullptr, std::move(delegate));
    }
    static CVPixelBufferRef pixels(std::size_t width = 64, std::size_t height = 32) {
        CVPixelBufferRef buffer;
        // ASSERT_EQ would not compile here, because it returns without a value and this function
        // has to return a buffer.
        EXPECT_EQ(
            CVPixelBufferCreate(width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &buffer), 0);
        return buffer;
    }
    // Gives the queue of the first streaming client, or null while nobody streams, so a test that
    // starts the stream can dequeue what the connector enqueued.
    CMSimpleQueueRef cameraSide() {
        const auto clients = camera.sinkStream->streamingClients();
        return clients.empty() ? nullptr : camera.sinkStream->clientQueue(clients[0]);
    }
};

// Case cannot be deduced from the arguments and has to be named at the call. The case, code,
// message and domain are checked together. An exception of an unrelated type is not caught here
// and fails the test through the framework.
template <typename Case>
void expectError(const std::function<void()>& call, std::int64_t code, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error, expected code " << code;
    } catch (const Connector::Error& error) {
        EXPECT_TRUE(error.as<Case>());
        EXPECT_EQ(error.errorCode(), code);
        EXPECT_EQ(error.errorMessage(), message);
        EXPECT_EQ(error.errorDomain(), "CameraExtension.Connector");
    }
}

struct RecordingDelegate : ConnectorDelegate {
    std::vector<CMIOStreamID> streams;
    void queueAltered(CMIOStreamID streamID, void*) override { streams.push_back(streamID); }
};

TEST_F(Connectors, ConstructionSaysWhatItCouldNotFind) {
    // One field is wrong at a time, starting from a fresh copy, so each error can come only from
    // the lookup that uses that field.
    auto wrong = configuration();
    wrong.deviceUUID = platform::UUID::random();
    expectError<Connector::E::failedGettingDeviceID>(
        [&] { Connector::make(wrong, nullptr, nullptr, nullptr); }, 0, "Cannot find camera.");
    wrong = configuration();
    wrong.sinkStreamName = "no.sink";
    expectError<Connector::E::failedRetrievingSinkStreamID>(
        [&] { Connector::make(wrong, nullptr, nullptr, nullptr); }, 1, "Failed retrieving sink stream ID.");
    wrong = configuration();
    wrong.sourceStreamName = "no.source";
    expectError<Connector::E::failedRetrievingSourceStreamID>(
        [&] { Connector::make(wrong, nullptr, nullptr, nullptr); }, 2, "Failed retrieving source stream ID.");
    // The injected status -5 shows up in the message, while the error code stays 7, the number of
    // the case.
    faults->failNext(CMIOHostCall::copyBufferQueue, 0, -5);
    expectError<Connector::E::failedCopyBufferQueue>([&] { make(); }, 7, "Failed copying buffer queue: -5.");
    // These two cases are built from their raw values because a repeated start or stop does not
    // raise them: the next test shows that both return quietly.
    EXPECT_EQ(Connector::Error::fromRawValue(8)->errorMessage(), "Invalid state for starting stream.");
    EXPECT_EQ(Connector::Error::fromRawValue(9)->errorMessage(), "Invalid state for stopping stream.");
}

TEST_F(Connectors, FramesNeedAStartedStreamAndAStartHappensOnce) {
    auto connector = make();
    const auto frame = pixels();
    expectError<Connector::E::invalidStateForEnqueuingSampleBuffer>(
        [&] { connector->enqueuePixelBuffer(frame); }, 10, "Invalid state for enqueuing sample buffer.");
    EXPECT_FALSE(connector->isStreaming());
    connector->startStream();
    EXPECT_TRUE(connector->isStreaming());
    // A start while streaming is accepted without an error and does not reach the camera, hence
    // one start after two calls. The second stopStream below behaves the same way.
    connector->startStream();
    EXPECT_EQ(camera.sinkStreamSource->starts(), 1);
    connector->enqueuePixelBuffer(frame);
    ASSERT_TRUE(cameraSide());
    const auto queued = cameraSide()->dequeue();
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->imageBuffer(), frame) << "the camera gets the producer's buffer, not a copy";
    EXPECT_TRUE(queued->dataIsReady());
    EXPECT_TRUE(queued->presentationTimeStamp().isValid());
    connector->stopStream();
    connector->stopStream();
    EXPECT_EQ(camera.sinkStreamSource->stops(), 1);
    EXPECT_EQ(connector->state(), Connector::State::idle);
}

TEST_F(Connectors, AFailedStartOrStopKeepsTheStateWithThePlatformStatus) {
    auto connector = make();
    // The fault is used up by one call, so the plain startStream further down succeeds and shows
    // that a failed start can be tried again from idle.
    faults->failNext(CMIOHostCall::startStream, 0, -1);
    expectError<Connector::E::failedStartingStream>([&] { connector->startStream(); }, 5,
                                                    "Failed starting stream: -1.");
    EXPECT_EQ(connector->state(), Connector::State::idle);
    connector->startStream();
    // The connector's own message gives the status in decimal. Turning it into four characters is
    // left to ToolSupport::describe.
    faults->failNext(CMIOHostCall::stopStream, 0, 1852797029);
    expectError<Connector::E::failedStoppingStream>([&] { connector->stopStream(); }, 6,
                                                    "Failed stopping stream: 1852797029.");
    // The stream still counts as running after a failed stop.
    EXPECT_TRUE(connector->isStreaming());
}

TEST_F(Connectors, TheFormatDescriptionIsMadeOncePerFrameSize) {
    auto connector = make();
    connector->startStream();
    connector->enqueuePixelBuffer(pixels());
    connector->enqueuePixelBuffer(pixels());
    const auto first = cameraSide()->dequeue(), second = cameraSide()->dequeue();
    // The descriptions are compared by identity, not by content: two 64x32 frames must share one
    // object.
    EXPECT_EQ(first->formatDescription(), second->formatDescription());
    // Both earlier frames have been dequeued by now. With them still in the two-place queue this
    // third one would be refused.
    connector->enqueuePixelBuffer(pixels(128, 64));
    const auto third = cameraSide()->dequeue();
    EXPECT_NE(third->formatDescription(), first->formatDescription());
    EXPECT_EQ(third->formatDescription()->dimensions(), (CMVideoDimensions{128, 64}));
}

TEST_F(Connectors, AFullQueuesRefusalIsPassedOn) {
    auto connector = make();
    connector->startStream();
    connector->enqueuePixelBuffer(pixels());
    connector->enqueuePixelBuffer(pixels());  // the fake sink holds two
    try {
        // A refusal arrives as a QueueError carrying the queue's own status, so it is caught by
        // hand: expectError compares a Connector::Error case, code and message.
        connector->enqueuePixelBuffer(pixels());
        ADD_FAILURE() << "a full queue took a frame";
    } catch (const Connector::QueueError& error) {
        EXPECT_EQ(error.status(), kCMSimpleQueueError_QueueIsFull);
    }
    EXPECT_TRUE(connector->isStreaming());
}

TEST_F(Connectors, TheGracePeriodIsWrittenOnlyWhenUsable) {
    auto connector = make();
    // An unusable period comes back as a status, not as an exception, and nothing is written to
    // the camera. NaN needs its own entry because every ordered comparison with it is false, so a
    // check such as "less than zero" would let it through.
    for (const double refused : {-1.0, double(INFINITY), -double(INFINITY), double(NAN)})
        EXPECT_EQ(connector->setDisconnectGracePeriod(std::chrono::duration<double>(refused)),
                  kCMIOHardwareIllegalOperationError)
            << refused;
    EXPECT_TRUE(camera.sourceStreamSource->writes().empty());
    // Negative zero is not less than zero, so it is accepted. Its write is the one at index 1
    // below, which has to equal 0.0.
    for (const double accepted : {0.0, -0.0, 2.5})
        EXPECT_EQ(connector->setDisconnectGracePeriod(std::chrono::duration<double>(accepted)), 0);
    const auto writes = camera.sourceStreamSource->writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(*writes[1].value(Property::disconnectGracePeriod.property()), platform::PlistValue(0.0));
    EXPECT_EQ(*writes[2].value(Property::disconnectGracePeriod.property()), platform::PlistValue(2.5));
}

TEST_F(Connectors, TheDelegateLearnsWhenTheCameraTakesAFrame) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto connector = make(delegate);
    connector->startStream();
    connector->enqueuePixelBuffer(pixels());
    const auto client = camera.sinkStream->streamingClients().at(0);
    bool consumed = false;
    // Consuming stands in for the camera taking the frame off the queue. Both the consumer's
    // callback and the delegate's notice are looked at only after the pending tasks have run.
    camera.sinkStream->consumeSampleBuffer(client, [&](CMSampleBufferRef buffer, std::uint64_t, std::uint32_t,
                                                       bool, auto) { consumed = bool(buffer); });
    env.runUntilIdle();
    EXPECT_TRUE(consumed);
    EXPECT_EQ(delegate->streams, std::vector<CMIOStreamID>{camera.sinkStreamID()});
    // With the connector gone, one count is the test's own pointer and the other belongs to the
    // queue's context.
    connector.reset();
    EXPECT_EQ(delegate.use_count(), 2) << "the queue's context keeps the delegate";
}

TEST_F(Connectors, HandlersHearViewersAndLogLines) {
    // The handlers capture both vectors by reference. They are declared before the connector, so
    // they are destroyed after it.
    std::vector<std::vector<std::int32_t>> viewers;
    std::vector<std::string> lines;
    auto connector = Connector::make(
        configuration(), [&](const std::vector<std::int32_t>& pids) { viewers.push_back(pids); },
        [&](const std::string& line) { lines.push_back(line); }, nullptr);
    env.runUntilIdle();
    // Values arrive as one string each: "12,34" becomes the two process IDs 12 and 34, and ">//<"
    // separates log lines, so the second value gives two handler calls.
    camera.announce(Property::streamingClients.property(), platform::PlistValue("12,34"));
    camera.announce(Property::log.property(), platform::PlistValue("one>//<two"));
    env.runUntilIdle();
    // Only the last viewer list is compared, so earlier calls are allowed. The assertion keeps
    // back() from being used on an empty vector.
    ASSERT_FALSE(viewers.empty());
    EXPECT_EQ(viewers.back(), (std::vector<std::int32_t>{12, 34}));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
}

}  // namespace
