// The camera as it runs: the camera program, producers and viewers as processes of their own, this test
// as one more host over the camera's socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <nlohmann/json.hpp>

#include "CameraExtensionCommon/CameraConfiguration.h"
#include "CameraExtensionCommon/Property.h"
#include "CameraExtensionHost/CMIOObjectAccess.h"
#include "CameraExtensionHost/StreamingClientsListener.h"
#include "CameraExtensionHost/tests/CameraProcessSupport.h"
#include "CameraExtensionHost/tools/TestPattern.h"
#include "Platform/cmio/HostFace.h"
#include "Platform/cmio/inprocess/FaultInjectingBackend.h"
#include "Platform/cmio/socket/SocketHostBackend.h"
#include "Platform/cmio/socket/SocketServiceHost.h"
#include "Platform/coremedia/HostClock.h"
#include "Platform/coremedia/testing/UnsealedPixelBuffer.h"
#include "Platform/localsocket/LocalSocketServer.h"
#include "Platform/localsocket/SocketBinding.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/tests/PlatformTestSupport.h"

using CameraExtensionCommon::Property;

namespace {

using namespace std::chrono_literals;

class CameraProcesses : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(env.runUntil([&] { return std::filesystem::exists(sandbox.root() / "run" / "camera"); }));
        ASSERT_TRUE(env.runUntil(
            [&] {
                const auto found = CMIODevice::deviceID(configuration.deviceUUID());
                if (!found) return false;
                device = *found;
                source = CMIODevice::streamID(device, configuration.sourceStreamName()).value_or(0);
                sink = CMIODevice::streamID(device, configuration.sinkStreamName()).value_or(0);
                return source && sink;
            },
            10s))
            << camera.output();
    }
    void TearDown() override { CMIOSetHostBackend(nullptr); }

    std::unique_ptr<Program> start(const char* path, std::vector<std::string> arguments,
                                   const std::string& name) {
        return std::make_unique<Program>(path, arguments, sandbox.root() / (name + ".txt"));
    }
    // Watches the source stream: this test's own queue of frames.
    CMSimpleQueueRef watch() {
        CMSimpleQueueRef queue;
        EXPECT_EQ(CMIOStreamCopyBufferQueue(source, nullptr, nullptr, &queue), 0);
        EXPECT_EQ(CMIODeviceStartStream(device, source), 0);
        return queue;
    }

    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    const VirtualCameraExtension::VoveveConfiguration configuration;
    Program camera{CAMERA_EXTENSION_PATH, {}, sandbox.root() / "camera.txt"};
    std::shared_ptr<CMIOSocketHostBackend> backend = CMIOSocketHostBackend::make();
    ScopedCMIOHostBackend host{backend};
    CMIODeviceID device = 0;
    CMIOStreamID source = 0, sink = 0;
};

bool contains(const std::vector<std::int32_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

TEST_F(CameraProcesses, ViewersAppearInTheClientListAndAKilledOneLeavesIt) {
    std::vector<std::int32_t> latest;
    StreamingClientsListener listener(source, nullptr,
                                      [&](const std::vector<std::int32_t>& pids) { latest = pids; });
    auto first = start(CAMERA_VIEWER_PATH, {"--seconds", "60"}, "viewer1");
    auto second = start(CAMERA_VIEWER_PATH, {"--seconds", "60"}, "viewer2");
    ASSERT_TRUE(env.runUntil([&] {
        return contains(latest, first->pid()) && contains(latest, second->pid());
    })) << ::testing::PrintToString(latest);
    first->signal(SIGKILL);
    ASSERT_TRUE(env.runUntil([&] { return !contains(latest, first->pid()); }));
    EXPECT_TRUE(contains(latest, second->pid()));
    EXPECT_TRUE(env.runUntil([&] { return first->ended(); }));
    EXPECT_FALSE(camera.ended()) << camera.output();
}

TEST_F(CameraProcesses, TheGracePeriodIsWrittenAndReadBack) {
    ASSERT_EQ(CMIOObject::setNumberProperty(source, 2.5, Property::disconnectGracePeriod.selectorName()), 0);
    platform::PlistValue value;
    ASSERT_EQ(backend->getPropertyData(
                  source, {Property::disconnectGracePeriod.selectorName(), kCMIOObjectPropertyScopeGlobal, 0},
                  value),
              0);
    EXPECT_EQ(value.asNumber(), 2.5);
    auto tool = start(CAMERA_CTL_PATH, {"grace"}, "ctl");
    int status = -1;
    ASSERT_TRUE(env.runUntil([&] { return tool->ended(&status); }));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(tool->output(), "2.5 s\n");
}

TEST_F(CameraProcesses, LogBatchesReachAListenerAlsoWhenTheyComeCloseTogether) {
    std::vector<std::string> lines;
    LogListener listener(source, [&](const std::string& line) { lines.push_back(line); });
    auto seen = [&](const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    ASSERT_EQ(CMIOObject::setNumberProperty(source, 1.5, Property::disconnectGracePeriod.selectorName()), 0);
    ASSERT_TRUE(env.runUntil([&] { return seen("Disconnect grace period set to 1.5s."); }))
        << ::testing::PrintToString(lines);
    // The next batch follows at once.
    ASSERT_EQ(CMIOObject::setNumberProperty(source, 3.0, Property::disconnectGracePeriod.selectorName()), 0);
    EXPECT_TRUE(env.runUntil([&] { return seen("Disconnect grace period set to 3.0s."); }))
        << ::testing::PrintToString(lines);
}

TEST_F(CameraProcesses, AHugeGracePeriodTextIsQuotedShortAndCostsNoOtherLineItsPlace) {
    std::vector<std::string> lines;
    LogListener listener(source, [&](const std::string& line) { lines.push_back(line); });
    auto seen = [&](const std::string& text) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    const auto dgrp = Property::disconnectGracePeriod.selectorName();
    // Quotes double when quoted and again on the way to this host: unshortened, the batch would be too big
    // to send.
    EXPECT_NE(CMIOObject::setStringProperty(source, std::string(100 * 1024, '"'), dgrp), 0);
    ASSERT_EQ(CMIOObject::setNumberProperty(source, 1.5, dgrp), 0);
    ASSERT_TRUE(env.runUntil([&] { return seen("Disconnect grace period set to 1.5s.") != lines.end(); }))
        << lines.size() << " lines";
    const auto quoted = seen("Failed to parse disconnectGracePeriod property value: ");
    ASSERT_NE(quoted, lines.end());
    EXPECT_LT(quoted->size(), 600u);
    EXPECT_NE(quoted->find("(204802 bytes)"), std::string::npos) << *quoted;
    EXPECT_FALSE(camera.ended()) << camera.output();
}

TEST_F(CameraProcesses, ProducerFramesReachAViewerUnchangedAndTheLandingImageReturnsWhenTheProducerIsKilled) {
    auto frames = watch();
    constexpr std::size_t kWidth = 640, kHeight = 360;
    auto producer =
        start(CAMERA_PRODUCER_PATH,
              {"--seconds", "60", "--width", std::to_string(kWidth), "--height", std::to_string(kHeight)},
              "producer");
    int checked = 0;
    std::uint32_t lastIndex = 0;
    ASSERT_TRUE(env.runUntil(
        [&] {
            while (auto sample = frames->dequeue()) {
                auto& pixels = *sample->imageBuffer();
                const auto index = TestPattern::frameIndex(pixels);
                if (!index || (checked > 0 && *index == lastIndex)) continue;
                EXPECT_EQ(pixels.width(), kWidth);
                EXPECT_EQ(TestPattern::checksum(pixels),
                          TestPattern::expectedChecksum(kWidth, kHeight, *index))
                    << "frame " << *index;
                lastIndex = *index;
                if (++checked == 5) return true;
            }
            return false;
        },
        20s))
        << producer->output();

    producer->signal(SIGKILL);
    ASSERT_TRUE(env.runUntil(
        [&] {
            bool landing = false;
            while (auto sample = frames->dequeue())
                landing = !TestPattern::frameIndex(*sample->imageBuffer());
            return landing;
        },
        20s))
        << "the camera shows its landing image again";
    EXPECT_FALSE(camera.ended()) << camera.output();
}

// What a hostile viewer tries on a frame it was sent: a writable mapping of its descriptor, and of the
// same memory opened again for writing; a write.
void expectUnpaintable(const CVPixelBuffer& pixels) {
    const auto size = pixels.dataSize();
    EXPECT_EQ(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, pixels.fileDescriptor(), 0),
              MAP_FAILED)
        << "the descriptor is read-only";
    const auto path = "/proc/self/fd/" + std::to_string(pixels.fileDescriptor());
    const int reopened = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (reopened >= 0) {
        EXPECT_EQ(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, reopened, 0), MAP_FAILED)
            << "the memory is sealed against writes";
        EXPECT_LT(::pwrite(reopened, "x", 1, 0), 0);
        ::close(reopened);
    }
}

TEST_F(CameraProcesses, AViewerCannotPaintOverTheLandingImageNorAProducersFrame) {
    auto frames = watch();
    CMSampleBufferRef landing;
    ASSERT_TRUE(env.runUntil([&] { return (landing = frames->dequeue()) != nullptr; }));
    ASSERT_FALSE(TestPattern::frameIndex(*landing->imageBuffer())) << "the landing image";
    expectUnpaintable(*landing->imageBuffer());

    auto producer = start(CAMERA_PRODUCER_PATH, {"--seconds", "60"}, "producer");
    CMSampleBufferRef produced;
    ASSERT_TRUE(env.runUntil(
        [&] {
            while (auto sample = frames->dequeue())
                if (TestPattern::frameIndex(*sample->imageBuffer())) produced = sample;
            return produced != nullptr;
        },
        20s))
        << producer->output();
    auto& pixels = *produced->imageBuffer();
    const auto checksum = TestPattern::checksum(pixels);
    expectUnpaintable(pixels);
    EXPECT_EQ(TestPattern::checksum(pixels), checksum);
}

TEST_F(CameraProcesses, AProducersFrameInUnsealedMemoryIsRefusedAndViewersKeepWhatTheyHad) {
    std::atomic<int> refusals{0};
    LogListener log(source, [&](const std::string& line) {
        if (line.find("Refused a frame whose memory is not sealed against writes.") != std::string::npos)
            ++refusals;
    });
    auto frames = watch();
    ASSERT_TRUE(env.runUntil([&] { return frames->dequeue() != nullptr; })) << "the landing image";
    // This test produces: one buffer it could hand out writable, then one as producers make them.
    CMSimpleQueueRef feeding;
    ASSERT_EQ(CMIOStreamCopyBufferQueue(sink, nullptr, nullptr, &feeding), 0);
    ASSERT_EQ(CMIODeviceStartStream(device, sink), 0);
    auto feed = [&](const CVPixelBufferRef& pixels) {
        CMVideoFormatDescriptionRef description;
        CMSampleBufferRef sample;
        CMSampleTimingInfo timing;
        timing.presentationTimeStamp = CMClockGetTime(CMClockGetHostTimeClock());
        if (CMVideoFormatDescriptionCreateForImageBuffer(pixels, &description) == 0 &&
            CMSampleBufferCreateReadyWithImageBuffer(pixels, description, timing, &sample) == 0)
            feeding->enqueue(sample);  // a full queue drops it
    };
    const auto unsealed =
        testsupport::unsealedPixelBuffer(320, 180, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    ASSERT_TRUE(unsealed);
    TestPattern::draw(*unsealed, 1);
    bool shown = false;
    ASSERT_TRUE(env.runUntil([&] {
        feed(unsealed);
        while (auto sample = frames->dequeue())
            shown |= TestPattern::frameIndex(*sample->imageBuffer()).has_value();
        return refusals >= 3;
    })) << camera.output();
    EXPECT_FALSE(shown) << "no viewer got the unsealed frame";

    CVPixelBufferRef sealed;
    ASSERT_EQ(CVPixelBufferCreate(320, 180, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &sealed), 0);
    TestPattern::draw(*sealed, 2);
    EXPECT_TRUE(env.runUntil([&] {
        feed(sealed);
        while (auto sample = frames->dequeue())
            if (TestPattern::frameIndex(*sample->imageBuffer()) == 2u) return true;
        return false;
    })) << "a sealed frame goes out";
    EXPECT_EQ(CMIODeviceStopStream(device, sink), 0);
    EXPECT_FALSE(camera.ended()) << camera.output();
}

TEST_F(CameraProcesses, AMalformedMessageEndsOnlyItsConnection) {
    const auto sockets = cmiosocket::presentSockets();
    ASSERT_EQ(sockets.size(), 1u);
    auto raw = cmiosocket::connect(sockets[0]);
    const char garbage[] = {1, 0, 0, 0, 0, 0, 2, 0, 0};
    ASSERT_GT(::send(raw.get(), garbage, sizeof garbage, 0), 0);
    const char worse[] = {42, 7};
    ::send(raw.get(), worse, sizeof worse, MSG_NOSIGNAL);
    char byte;
    pollfd ready{raw.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
    EXPECT_LE(::recv(raw.get(), &byte, 1, 0), 0) << "the camera ended the connection";
    EXPECT_FALSE(camera.ended());
    EXPECT_EQ(CMIOObject::stringProperty(source, kCMIOObjectPropertyName), configuration.sourceStreamName());
}

TEST_F(CameraProcesses, ConnectionsThatNeverGreetDoNotLockHostsOut) {
    const auto sockets = cmiosocket::presentSockets();
    ASSERT_EQ(sockets.size(), 1u);
    std::vector<cmiosocket::FileDescriptor> silent;
    for (int i = 0; i < 100; ++i) silent.push_back(cmiosocket::connect(sockets[0]));
    auto trickler = cmiosocket::connect(sockets[0]);  // waits for room
    const auto started = std::chrono::steady_clock::now();
    auto tool = start(CAMERA_CTL_PATH, {"list"}, "ctl");
    int status = -1;
    ASSERT_TRUE(env.runUntil([&] {
        ::send(trickler.get(), "", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        return tool->ended(&status);
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              platform::localsocket::kFirstMessageWait * rt::kRealTimeoutScale)
        << "served within the first-message wait";
    EXPECT_EQ(status, 0) << tool->output();
    EXPECT_NE(tool->output().find(configuration.sourceStreamName()), std::string::npos) << tool->output();
    pollfd ready{silent.back().get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "a connection that never says hello is ended";
    EXPECT_FALSE(camera.ended()) << camera.output();
}

// The messages the camera sends on one socket, one at a time (descriptors dropped; a batch's one by one).
class MessageReader {
  public:
    explicit MessageReader(int fd) : fd_(fd) {}
    // The next message, within 5 s.
    std::optional<cmiosocket::Message> next() {
        if (pending_.empty()) {
            std::vector<std::uint8_t> bytes(cmiosocket::kMaxMessage);
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 5000) != 1) return std::nullopt;
            const ssize_t got = ::recv(fd_, bytes.data(), bytes.size(), 0);
            if (got <= 0) return std::nullopt;
            for (auto& message : cmiosocket::decodeAll(bytes.data(), static_cast<std::size_t>(got)))
                pending_.push_back(std::move(message));
        }
        auto message = std::move(pending_.front());
        pending_.pop_front();
        return message;
    }

  private:
    int fd_;
    std::deque<cmiosocket::Message> pending_;
};

// A host that greets the camera and, when `start`, starts its source stream; then it stays idle. Empty when
// the camera did not welcome it (or refused the start).
cmiosocket::FileDescriptor greetingHost(const std::filesystem::path& socket, bool start) {
    auto fd = cmiosocket::connect(socket);
    cmiosocket::Message hello;
    hello.kind = cmiosocket::Kind::hello;
    const auto bytes = cmiosocket::encode(hello);
    if (::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        return {};
    MessageReader reader(fd.get());
    const auto welcome = reader.next();
    if (!welcome || welcome->kind != cmiosocket::Kind::welcome) return {};
    if (!start) return fd;
    std::uint64_t source = 0;
    const auto tree = nlohmann::json::parse(welcome->text);
    for (const auto& stream : tree.at("device").at("streams"))
        if (!stream.at("sink").get<bool>()) source = stream.at("id").get<std::uint64_t>();
    // As a viewer does: the stream's queue first, then the start; each answered before the next.
    std::uint64_t id = 0;
    for (const auto op : {cmiosocket::Op::copyQueue, cmiosocket::Op::start}) {
        cmiosocket::Message request;
        request.kind = cmiosocket::Kind::request;
        request.set({++id, static_cast<std::uint64_t>(op), source, 0, 0, 0});
        const auto asked = cmiosocket::encode(request);
        if (::send(fd.get(), asked.data(), asked.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(asked.size()))
            return {};
        for (;;) {
            const auto reply = reader.next();
            if (!reply) return {};
            if (reply->kind != cmiosocket::Kind::reply || reply->at(0) != id) continue;
            if (reply->at(1) != 0) return {};
            break;
        }
    }
    return fd;
}

TEST_F(CameraProcesses, HostsThatGreetAndStayIdleLockOutNoViewerProducerOrControlTool) {
    const auto sockets = cmiosocket::presentSockets();
    ASSERT_EQ(sockets.size(), 1u);
    std::vector<cmiosocket::FileDescriptor> idle;
    for (std::size_t i = 0; i < CMIOSocketServiceHost::kMaxClients; ++i) {
        idle.push_back(greetingHost(sockets[0], false));
        ASSERT_TRUE(idle.back()) << "idle host " << i << " was welcomed";
    }
    auto viewer = start(CAMERA_VIEWER_PATH, {"--frames", "5"}, "viewer");
    auto producer = start(CAMERA_PRODUCER_PATH, {"--seconds", "30"}, "producer");
    auto ctl = start(CAMERA_CTL_PATH, {"list"}, "ctl");
    int status = -2;
    ASSERT_TRUE(env.runUntil([&] { return ctl->ended(&status); }, 20s));
    EXPECT_EQ(status, 0) << ctl->output();
    EXPECT_NE(ctl->output().find(configuration.sourceStreamName()), std::string::npos) << ctl->output();
    ASSERT_TRUE(env.runUntil([&] { return viewer->ended(&status); }, 20s)) << viewer->output();
    EXPECT_EQ(status, 0) << viewer->output();
    EXPECT_NE(viewer->output().find("received 5 frames"), std::string::npos) << viewer->output();
    EXPECT_TRUE(
        env.runUntil([&] { return producer->output().find("feeding the camera") != std::string::npos; }, 20s))
        << producer->output();
    EXPECT_FALSE(camera.ended()) << camera.output();
}

TEST_F(CameraProcesses, WhenEveryHostHoldsAStartedStreamTheControlToolSaysTheCameraIsBusy) {
    // This test's own host lets go first: every place is then taken by a host that started a stream.
    CMIOSetHostBackend(nullptr);
    backend.reset();
    const auto sockets = cmiosocket::presentSockets();
    ASSERT_EQ(sockets.size(), 1u);
    std::vector<cmiosocket::FileDescriptor> watching;
    for (std::size_t i = 0; i < CMIOSocketServiceHost::kMaxClients; ++i) {
        watching.push_back(greetingHost(sockets[0], true));
        ASSERT_TRUE(watching.back()) << "watching host " << i << " was welcomed and started";
    }
    auto ctl = start(CAMERA_CTL_PATH, {"list"}, "ctl");
    int status = -2;
    ASSERT_TRUE(env.runUntil([&] { return ctl->ended(&status); }, 20s));
    EXPECT_EQ(status, 1) << ctl->output();
    EXPECT_NE(ctl->output().find("the camera is busy"), std::string::npos) << ctl->output();
    auto viewer = start(CAMERA_VIEWER_PATH, {"--frames", "5", "--wait", "1"}, "viewer");
    ASSERT_TRUE(env.runUntil([&] { return viewer->ended(&status); }, 20s));
    EXPECT_EQ(status, 1) << viewer->output();
    EXPECT_NE(viewer->output().find("camera-viewer: the camera is busy"), std::string::npos)
        << viewer->output();
    EXPECT_FALSE(camera.ended()) << camera.output();
}

TEST_F(CameraProcesses, AProducerAndAViewerContinueWhenTheCameraIsKilledAndStartsAgain) {
    auto producer = start(CAMERA_PRODUCER_PATH, {"--seconds", "60"}, "producer");
    const auto snapshots = sandbox.root() / "snapshots";
    auto viewer =
        start(CAMERA_VIEWER_PATH,
              {"--seconds", "60", "--png-dir", snapshots.string(), "--png-every", "0.1", "--png-scale", "8"},
              "viewer");
    auto pictures = [&] {
        std::error_code ignored;
        const auto files = std::filesystem::directory_iterator(snapshots, ignored);
        return static_cast<std::size_t>(std::distance(begin(files), end(files)));
    };
    auto frames = watch();
    auto producerFrames = [&] {
        bool produced = false;
        while (auto sample = frames->dequeue())
            produced = TestPattern::frameIndex(*sample->imageBuffer()).has_value();
        return produced;
    };
    ASSERT_TRUE(env.runUntil(producerFrames, 20s)) << producer->output();
    ASSERT_TRUE(env.runUntil(
        [&] { return viewer->output().find("producer frames arrive") != std::string::npos; }, 20s))
        << viewer->output();

    camera.signal(SIGKILL);
    ASSERT_TRUE(env.runUntil([&] { return camera.ended(); }));
    ASSERT_TRUE(env.runUntil([&] {
        return !CMIOObject::stringProperty(source, Property::streamingClients.selectorName());
    })) << "this host saw the camera go";
    for (const auto* tool : {viewer.get(), producer.get()}) {
        EXPECT_TRUE(env.runUntil(
            [&] { return tool->output().find("the camera went away") != std::string::npos; }, 10s))
            << "the tools say the camera went away\n"
            << tool->output();
    }
    Program again{CAMERA_EXTENSION_PATH, {}, sandbox.root() / "camera-again.txt"};
    EXPECT_TRUE(env.runUntil(producerFrames, 20s)) << "this host's stream runs again\n" << again.output();
    const auto before = pictures();
    EXPECT_TRUE(env.runUntil([&] { return pictures() >= before + 3; }, 20s))
        << "the viewer sees pictures again\n"
        << viewer->output();
    EXPECT_FALSE(producer->ended()) << producer->output();
    EXPECT_FALSE(viewer->ended()) << viewer->output();
    for (const auto* tool : {viewer.get(), producer.get()}) {
        EXPECT_TRUE(
            env.runUntil([&] { return tool->output().find("the camera is back") != std::string::npos; }, 10s))
            << tool->output();
    }
    producer->signal(SIGTERM);
    ASSERT_TRUE(env.runUntil([&] { return producer->ended(); }, 10s));
    EXPECT_NE(producer->output().find(" lost while the camera was down"), std::string::npos)
        << "frames lost to the outage are counted as such\n"
        << producer->output();
}

TEST_F(CameraProcesses, FfprobeReadsTheViewersRecording) {
    if (std::system("command -v ffprobe > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffprobe is not installed (scripts/setup installs ffmpeg)";
    const auto recording = sandbox.root() / "camera.y4m";
    auto viewer = start(CAMERA_VIEWER_PATH,
                        {"--frames", "20", "--y4m", recording.string(), "--y4m-scale", "4"}, "viewer");
    int status = -1;
    ASSERT_TRUE(env.runUntil([&] { return viewer->ended(&status); }, 30s));
    ASSERT_EQ(status, 0) << viewer->output();
    const std::string command =
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=width,height,nb_read_frames -of csv=p=0 '" +
        recording.string() + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line), "480,270,20\n");
}

}  // namespace

namespace {

// Any process of the user may serve a socket in the camera folder. This one answers the text and number
// properties with a list of numbers: the tools and this host refuse the value with a clear error and live.
TEST(ScriptedCameraProcess, AListWhereATextOrNumberBelongsIsRefusedByToolsAndHosts) {
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    const VirtualCameraExtension::VoveveConfiguration configuration;
    Program camera{SCRIPTED_CAMERA_PATH,
                   {configuration.deviceUUID().uuidString(), configuration.sourceStreamName(), "[1,2,3]"},
                   sandbox.root() / "scripted.txt"};
    // This host is told the sizes a camera of an older kind reports for a list (four bytes an element).
    auto faults = std::make_shared<FaultInjectingBackend>(CMIOSocketHostBackend::make());
    for (const auto& property : Property::allCases()) faults->reportDataSize(property.selectorName(), 12);
    ScopedCMIOHostBackend host{faults};
    CMIOStreamID stream = 0;
    ASSERT_TRUE(env.runUntil(
        [&] {
            const auto device = CMIODevice::deviceID(configuration.deviceUUID());
            stream = device ? CMIODevice::streamID(*device, configuration.sourceStreamName()).value_or(0) : 0;
            return stream != 0;
        },
        10s))
        << camera.output();

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(CMIOObject::stringProperty(stream, Property::streamingClients.selectorName()));
    EXPECT_FALSE(CMIOObject::stringProperty(stream, Property::log.selectorName()));
    EXPECT_FALSE(CMIOObject::numberProperty(stream, Property::disconnectGracePeriod.selectorName()));
    EXPECT_TRUE(CMIOObject::streamingClientPIDs(stream).empty());
    ::testing::internal::GetCapturedStdout();

    // One command per property, each named here once.
    struct Row {
        Property property;
        const char* command;
        const char* error;
    };
    const std::vector<Row> rows{
        {Property::streamingClients, "clients", "camera-ctl: cannot read the viewers\n"},
        {Property::disconnectGracePeriod, "grace", "camera-ctl: cannot read the grace period\n"},
        {Property::log, "log", "camera-ctl: cannot read the log\n"}};
    ASSERT_EQ(rows.size(), Property::allCases().size());
    for (const auto& row : rows) {
        EXPECT_EQ(row.property.row().command, row.command);
        Program tool{CAMERA_CTL_PATH, {row.command}, sandbox.root() / (std::string(row.command) + ".txt")};
        int status = -2;
        ASSERT_TRUE(env.runUntil([&] { return tool.ended(&status); }, 10s)) << row.command;
        EXPECT_EQ(status, 1) << row.command << " ended by a signal (-1) or succeeded: " << tool.output();
        EXPECT_NE(tool.output().find(row.error), std::string::npos) << tool.output();
    }
    EXPECT_FALSE(camera.ended()) << camera.output();
}

// A camera that refuses the grace period: the producer says so and ends with an error, feeding nothing.
TEST(ScriptedCameraProcess, AProducerWhoseGracePeriodIsRefusedSaysSoAndEndsWithAnError) {
    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    const VirtualCameraExtension::VoveveConfiguration configuration;
    Program camera{SCRIPTED_CAMERA_PATH,
                   {configuration.deviceUUID().uuidString(), configuration.sourceStreamName(), "1",
                    configuration.sinkStreamName(), "refuse-writes"},
                   sandbox.root() / "scripted.txt"};
    ASSERT_TRUE(env.runUntil([&] { return camera.output().find("serving") != std::string::npos; }, 10s))
        << camera.output();
    Program producer{CAMERA_PRODUCER_PATH,
                     {"--grace", "2", "--seconds", "3", "--wait", "10"},
                     sandbox.root() / "producer.txt"};
    int status = -2;
    ASSERT_TRUE(env.runUntil([&] { return producer.ended(&status); }, 20s)) << producer.output();
    EXPECT_EQ(status, 1) << producer.output();
    EXPECT_NE(producer.output().find("camera-producer: the camera refused the grace period of 2 s ("),
              std::string::npos)
        << producer.output();
    EXPECT_EQ(producer.output().find("producer: feeding"), std::string::npos) << producer.output();
    EXPECT_FALSE(camera.ended()) << camera.output();
}

}  // namespace
