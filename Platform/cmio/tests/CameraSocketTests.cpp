/*
 * Exercises a camera served over Unix-domain sockets, with the camera and the hosts that use it
 * living in one process. The first tests check the message coding, the peer rule and the buffer
 * tables on their own. The fixture tests then send CMIO calls through the installed host backend
 * over the socket to the service and its provider, whose queue runs on pool threads, while the
 * task environment runs the notifications. Results that cross threads are therefore awaited with
 * runUntil before they are checked. The last tests play a half-started camera by hand, with a bare
 * socket and a lock file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "Platform/cmio/HostFace.h"
#include "Platform/cmio/socket/BufferTables.h"
#include "Platform/cmio/socket/SocketHostBackend.h"
#include "Platform/cmio/socket/SocketServiceHost.h"
#include "Platform/cmio/testing/FakeCamera.h"
#include "Platform/coremedia/CFObjects.h"
#include "Platform/localsocket/LocalSocketServer.h"
#include "Platform/runtime/TaskEnvironment.h"
#include "Platform/runtime/ThreadPool.h"
#include "Platform/tests/PlatformTestSupport.h"

using namespace cmiosocket;

namespace {

// The middle parts of these names are the selector and scope a host uses: "4cc_scpi_glob_0000" is
// read below as selector 'scpi' in the global scope.
const CMIOExtensionProperty kClients{"4cc_scpi_glob_0000"};
const CMIOExtensionProperty kLog{"4cc_logg_glob_0000"};
const CMIOExtensionProperty kGrace{"4cc_dgrp_glob_0000"};

CMIOObjectPropertyAddress address(CMIOObjectPropertySelector selector) {
    return {selector, kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMain};
}

// Asks whichever backend is current, so a ScopedCMIOHostBackend around the call decides which host
// does the reading. A nonzero status becomes nullopt, which the restart test uses as its sign that
// the camera is away.
std::optional<platform::PlistValue> read(CMIOObjectID object, CMIOObjectPropertySelector selector) {
    auto backend = CMIOCurrentHostBackend();
    platform::PlistValue value;
    if (backend->getPropertyData(object, address(selector), value) != 0) return std::nullopt;
    return value;
}

// A failed read and a value that is no array both give an empty list, so callers check the size
// before indexing. The elements have to be integers.
std::vector<CMIOObjectID> ids(CMIOObjectID object, CMIOObjectPropertySelector selector) {
    std::vector<CMIOObjectID> result;
    const auto value = read(object, selector);
    if (!value || !value->asArray()) return result;
    for (const auto& each : *value->asArray()) result.push_back(static_cast<CMIOObjectID>(*each.asInteger()));
    return result;
}

// The message has to leave in a single send, and MSG_NOSIGNAL turns a closed peer into an error
// instead of a signal that would kill the test process. A failed ASSERT here leaves only this
// helper; the calling test goes on.
void sendMessage(int fd, const Message& message) {
    const auto bytes = encode(message);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

Message helloMessage() {
    Message hello;
    hello.kind = Kind::hello;
    return hello;
}

// Whether the camera ends this connection (what it sent before is read and dropped), within 5 s.
bool endedByCamera(int fd) {
    char bytes[kMaxMessage];
    // 100 turns of at most 50 ms make up the 5 s. A turn that finds data does not wait its 50 ms
    // out, so a chatty peer shortens the total.
    for (int turns = 0; turns < 100; ++turns) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 50) == 0) continue;
        const ssize_t got = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        // Zero bytes is the orderly end of the connection. The errors on the next line, such as a
        // reset, count as an end too, except EAGAIN, which only means there was nothing to read
        // after all.
        if (got == 0) return true;
        if (got < 0 && errno != EAGAIN) return true;
    }
    return false;
}

TEST(CameraWire, MessagesRoundTripAndMalformedOnesAreRefused) {
    Message message;
    message.kind = Kind::request;
    // Fields count from zero, so at(2) below picks the 42. A request carries six of them, which is
    // why the count of 5 patched in further down is refused.
    message.set({7, static_cast<std::uint64_t>(Op::set), 42, fourCC("dgrp"), fourCC("glob"), 0});
    message.text = valueText(platform::PlistValue(2.5));
    const auto bytes = encode(message);
    const auto back = decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(back.kind, Kind::request);
    EXPECT_EQ(back.at(2), 42u);
    EXPECT_EQ(valueFrom(back.text), platform::PlistValue(2.5));

    // Takes its bytes by value, so each case can be a temporary built from the one good message
    // above. Every case must end in CameraWireError and no other exception.
    auto malformed = [](std::string bytes) {
        EXPECT_THROW(decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                     CameraWireError)
            << "accepted " << bytes.size() << " bytes";
    };
    malformed("");
    malformed(std::string("\x63\x00", 2));                     // an unknown kind
    malformed(bytes.substr(0, 1) + '\x05' + bytes.substr(2));  // a field count its kind does not have
    malformed(bytes.substr(0, 20));                            // cut inside the fields
    malformed(bytes + "x");                                    // text longer than announced
    malformed(bytes.substr(0, bytes.size() - 1));              // text shorter than announced
    // One byte over the limit, so the size is tested at its very edge.
    malformed(std::string(kMaxMessage + 1, '\x01'));           // too large
    EXPECT_THROW(valueFrom("{not json"), CameraWireError);
    // 600 opening and 600 closing brackets are well-formed JSON, so nothing but the depth of
    // nesting can be the reason for refusing them.
    EXPECT_THROW(valueFrom(std::string(600, '[') + std::string(600, ']')), CameraWireError);  // too deep

    Message huge;
    huge.kind = Kind::reply;
    // The text alone fills the whole limit, leaving no room for the kind and the field count in
    // front of it. The sender therefore fails in encode, before anything reaches a socket.
    huge.text.assign(kMaxMessage, 'x');
    EXPECT_THROW(encode(huge), CameraWireError);
}

TEST(CameraWire, OnlyProcessesOfTheSameUserAreServed) {
    struct Case {
        PeerCredentials peer;
        uid_t self;
        bool allowed;
    };
    // With the camera running as user 1000, a peer of user 1000 is served and one of 1001 is not.
    // Root gets no exception, and a peer whose process id is 0 is refused although its user
    // matches.
    for (const auto& c : {Case{{100, 1000}, 1000, true}, Case{{100, 1001}, 1000, false},
                          Case{{100, 0}, 1000, false}, Case{{0, 1000}, 1000, false}}) {
        EXPECT_EQ(peerAllowed(c.peer, c.self), c.allowed) << c.peer.pid << " " << c.peer.uid;
    }
}

TEST(CameraWire, ReceivedBuffersAreBounded) {
    CVPixelBufferRef buffer;
    ASSERT_EQ(CVPixelBufferCreate(64, 32, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &buffer), 0);
    ReceivedBuffers received;
    const auto format = kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    // add returns something true when it refuses, so ASSERT_FALSE here means the buffer was taken.
    ASSERT_FALSE(received.add(1, buffer->fileDescriptor(), 64, 32, format));
    EXPECT_TRUE(received.add(1, buffer->fileDescriptor(), 64, 32, format)) << "an id taken twice";
    // The descriptor holds a 64 by 32 picture. Accepting it as 64 by 4096 would let later reads
    // run past the end of the memory.
    EXPECT_TRUE(received.add(2, buffer->fileDescriptor(), 64, 4096, format))
        << "memory smaller than the layout";
    EXPECT_TRUE(received.find(1, 64, 32, format));
    EXPECT_FALSE(received.find(1, 32, 32, format)) << "another layout";
    // Id 2 was refused above and is accepted now, so a refused add leaves no entry behind. With id
    // 1 already held, the loop brings the table to exactly kMaxReceived entries.
    for (std::uint64_t id = 2; id <= ReceivedBuffers::kMaxReceived; ++id)
        ASSERT_FALSE(received.add(id, buffer->fileDescriptor(), 64, 32, format));
    EXPECT_TRUE(received.add(99, buffer->fileDescriptor(), 64, 32, format)) << "more than the limit";

    SentBuffers sent;
    const auto first = sent.assign(*buffer);
    ASSERT_TRUE(first);
    // The first use of a buffer has to carry its descriptor, since the receiver knows nothing of
    // its id yet.
    EXPECT_TRUE(first->sendDescriptor);
    EXPECT_FALSE(sent.assign(*buffer)->sendDescriptor) << "the second use goes by reference";
    // kMaxSent further buffers plus the first make one more than the table holds, so exactly one
    // id must be pushed out. The vector keeps them all alive meanwhile, so none of them can be
    // destroyed and its memory reused by the next.
    std::vector<CVPixelBufferRef> others(SentBuffers::kMaxSent);
    std::vector<std::uint64_t> forgotten;
    for (auto& other : others) {
        ASSERT_EQ(CVPixelBufferCreate(8, 8, kCVPixelFormatType_32BGRA, &other), 0);
        const auto assignment = sent.assign(*other);
        forgotten.insert(forgotten.end(), assignment->forgotten.begin(), assignment->forgotten.end());
    }
    EXPECT_EQ(forgotten, std::vector<std::uint64_t>{first->id}) << "the least recently used is forgotten";
}

// A camera with a source and a sink stream served on its socket in this process (its provider's queue on
// real threads), and this test as the host.
// A small 'BGRA' frame, as a camera sends one (null when it cannot be made).
CMSampleBufferRef smallFrame() {
    // Each creation below needs what the one before it made, so the chain of || stops at the first
    // failure and null is returned.
    CVPixelBufferRef pixels;
    CMVideoFormatDescriptionRef description;
    CMSampleBufferRef sample;
    if (CVPixelBufferCreate(32, 32, kCVPixelFormatType_32BGRA, &pixels) != 0 ||
        CMVideoFormatDescriptionCreateForImageBuffer(pixels, &description) != 0 ||
        CMSampleBufferCreateReadyWithImageBuffer(pixels, description, {}, &sample) != 0)
        return nullptr;
    return sample;
}

// The order of the members matters: they are built from top to bottom and destroyed in reverse.
// The sandbox comes first because the camera's sockets live in a folder below its root, and the
// pool comes before the queue that runs on it.
class SocketCamera : public ::testing::Test {
  protected:
    SocketCamera() {
        // Values are set before the camera is published, so a host can read them from its first
        // call on. They do not count as writes: the property test later sees exactly one write,
        // its own.
        sourceSource->setValue(kClients, "");
        sourceSource->setValue(kLog, "");
        sourceSource->setValue(kGrace, std::int64_t{0});
        // This 4 comes back as the capacity of the queue a host gets for the sink stream.
        sinkSource->setValue(CMIOExtensionPropertyStreamSinkBufferQueueSize, std::int64_t{4});
        // The source goes in before the sink, and the tests rely on that order: index 0 of the
        // stream list is the source and index 1 the sink. Publishing comes last, when the whole
        // tree is in place.
        device->addStream(sourceStream);
        device->addStream(sinkStream);
        provider->addDevice(device);
        service->publish(provider);
    }
    ~SocketCamera() override {
        // Hosts go first; the camera's clean-up for them runs on the provider's queue, drained before it
        // goes.
        CMIOSetHostBackend(nullptr);
        backend.reset();
        // The service can be null here when the restart test stopped early, after ending its
        // camera and before bringing it back.
        env.runUntil([&] { return !service || service->clientCount() == 0; });
        // The camera goes before its provider's queue (its threads may hold it for a moment).
        std::weak_ptr<CMIOSocketServiceHost> gone = service;
        // Dropping this reference need not destroy the service, as another thread may still hold
        // one. The weak pointer shows when the last of them is gone.
        service.reset();
        env.runUntil([&] { return gone.expired(); });
        providerQueue.sync([] {});
    }

    std::shared_ptr<CMIOSocketHostBackend> connectHost() { return CMIOSocketHostBackend::make(); }
    // Once the camera is found, the system object owns two objects and the device is the second.
    // Any other count gives 0, which the tests read as no device.
    CMIOObjectID deviceObject() {
        const auto owned = ids(kCMIOObjectSystemObject, kCMIOObjectPropertyOwnedObjects);
        return owned.size() == 2 ? owned[1] : 0;
    }
    std::vector<CMIOObjectID> streams() { return ids(deviceObject(), kCMIODevicePropertyStreams); }
    // Makes the other host current for the length of one lookup, because deviceObject asks the
    // current backend. streamsOf does the same for the streams.
    CMIOObjectID deviceOf(const std::shared_ptr<CMIOHostBackend>& other) {
        ScopedCMIOHostBackend scope(other);
        return deviceObject();
    }
    std::vector<CMIOObjectID> streamsOf(const std::shared_ptr<CMIOHostBackend>& other) {
        ScopedCMIOHostBackend scope(other);
        return streams();
    }

    testsupport::PlatformSandbox sandbox;
    rt::TaskEnvironment env;
    rt::ThreadPool pool{2};
    // The queue keeps the address of the pool, and the provider below is given the address of this
    // queue, so both have to be declared before their users and outlive them.
    rt::DispatchQueue providerQueue{"provider", &pool};
    std::shared_ptr<AcceptingProviderSource> providerSource = std::make_shared<AcceptingProviderSource>();
    std::shared_ptr<FakeStreamSource> sourceSource =
        std::make_shared<FakeStreamSource>(std::set{kClients, kLog, kGrace});
    std::shared_ptr<FakeStreamSource> sinkSource =
        std::make_shared<FakeStreamSource>(std::set{CMIOExtensionPropertyStreamSinkBufferQueueSize});
    std::shared_ptr<CMIOExtensionProvider> provider =
        CMIOExtensionProvider::make(providerSource, &providerQueue);
    std::shared_ptr<CMIOExtensionDevice> device =
        CMIOExtensionDevice::make("Socket Camera", platform::UUID::random(), std::nullopt, {});
    std::shared_ptr<CMIOExtensionStream> sourceStream = CMIOExtensionStream::make(
        "camera.source", platform::UUID::random(), CMIOExtensionStreamDirection::source,
        CMIOExtensionStreamClockType::hostTime, sourceSource);
    std::shared_ptr<CMIOExtensionStream> sinkStream =
        CMIOExtensionStream::make("camera.sink", platform::UUID::random(), CMIOExtensionStreamDirection::sink,
                                  CMIOExtensionStreamClockType::hostTime, sinkSource);
    std::shared_ptr<CMIOSocketServiceHost> service = CMIOSocketServiceHost::make();
    // Members are built before the constructor's body runs, so this host exists before the camera
    // is published. It has to notice a socket that appears later, not just list those already
    // there.
    std::shared_ptr<CMIOSocketHostBackend> backend = connectHost();
    ScopedCMIOHostBackend host{backend};
};

TEST_F(SocketCamera, HostsFindTheCameraByItsSocketAndUseItsProperties) {
    const auto socket = service->socketPaths().at(0);
    EXPECT_EQ(socket.filename(), device->deviceID().uuidString() + ".sock");
    struct stat facts {};
    ASSERT_EQ(::stat(socket.c_str(), &facts), 0);
    // Owner-only modes on the socket and its folder keep other users out at the file system, in
    // addition to the check of the peer's credentials.
    EXPECT_EQ(facts.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(socket.parent_path().c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0700u);

    const auto deviceID = deviceObject();
    ASSERT_NE(deviceID, 0u);
    EXPECT_EQ(read(deviceID, kCMIODevicePropertyDeviceUID),
              platform::PlistValue(device->deviceID().uuidString()));
    EXPECT_EQ(read(deviceID, kCMIOObjectPropertyName), platform::PlistValue("Socket Camera"));
    const auto ids = streams();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(read(ids[0], kCMIOObjectPropertyName), platform::PlistValue("camera.source"));

    const auto where = address(fourCC("dgrp"));
    EXPECT_TRUE(CMIOObjectHasProperty(ids[0], &where));
    const auto missing = address(fourCC("nope"));
    EXPECT_FALSE(CMIOObjectHasProperty(ids[0], &missing));
    bool settable = false;
    EXPECT_EQ(CMIOObjectIsPropertySettable(ids[0], &where, &settable), 0);
    EXPECT_TRUE(settable);
    // Written as 2.5 over the initial integer 0, then read back to show that the fraction and the
    // type survive both directions of the wire.
    EXPECT_EQ(backend->setPropertyData(ids[0], where, platform::PlistValue(2.5)), 0);
    EXPECT_EQ(read(ids[0], fourCC("dgrp")), platform::PlistValue(2.5));
    EXPECT_EQ(sourceSource->writes().size(), 1u);
    std::uint32_t size = 0;
    EXPECT_EQ(CMIOObjectGetPropertyDataSize(ids[0], &where, 0, nullptr, &size), 0);
    // The size is that of a reference to the value, not of the value's own contents, so it does
    // not change with what is stored.
    EXPECT_EQ(size, sizeof(CFTypeRef));
    // Two kinds of refusal are told apart: a selector the stream does not have is unknown, while
    // the device's name, which exists but cannot be set, is an unsupported operation.
    EXPECT_EQ(backend->setPropertyData(ids[0], missing, platform::PlistValue(1)),
              kCMIOHardwareUnknownPropertyError);
    EXPECT_EQ(backend->setPropertyData(deviceID, address(kCMIOObjectPropertyName), platform::PlistValue("x")),
              kCMIOHardwareUnsupportedOperationError);
}

TEST_F(SocketCamera, AnnouncementsReachListenersWithTheirValueUntilAHostWrites) {
    const auto source = streams().at(0);
    std::vector<std::string> seen;
    // The listener is told only which addresses changed, not the new value, so it reads the value
    // itself while it is being called.
    auto block = makeCMIOListenerBlock([&](std::uint32_t, const CMIOObjectPropertyAddress*) {
        seen.push_back(*read(source, fourCC("logg"))->asText());
    });
    const auto where = address(fourCC("logg"));
    ASSERT_EQ(CMIOObjectAddPropertyListenerBlock(source, &where, nullptr, block), 0);
    sourceStream->notifyPropertiesChanged(
        {{kLog, CMIOExtensionPropertyState{platform::PlistValue("first")}}});
    ASSERT_TRUE(env.runUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen[0], "first");
    // The last announcement said "first". After a successful write by the host, a read must give
    // the written value and not the announced one.
    ASSERT_EQ(backend->setPropertyData(source, where, platform::PlistValue("taken")), 0);
    EXPECT_EQ(read(source, fourCC("logg")), platform::PlistValue("taken"));

    ASSERT_EQ(CMIOObjectRemovePropertyListenerBlock(source, &where, nullptr, block), 0);
    sourceStream->notifyPropertiesChanged(
        {{kLog, CMIOExtensionPropertyState{platform::PlistValue("later")}}});
    // Proving that nothing arrives needs a bounded wait: for 200 ms the environment runs whatever
    // is pending, and the expected outcome is that the condition stays false.
    EXPECT_FALSE(env.runUntil([&] { return seen.size() > 1; }, std::chrono::milliseconds(200)));
}

TEST_F(SocketCamera, ACameraNeverSeenRunningIsAbsentAndOneSeenKeepsItsObjectsAcrossRestarts) {
    const auto deviceID = deviceObject();
    ASSERT_NE(deviceID, 0u);
    const auto source = streams().at(0);
    const auto socket = service->socketPaths().at(0);
    int heard = 0;
    auto block = makeCMIOListenerBlock([&](std::uint32_t, const CMIOObjectPropertyAddress*) { ++heard; });
    const auto where = address(fourCC("scpi"));
    // The listener, the buffer queue and the started stream are set up once here and never again
    // by the test. Whatever works after the restart was restored by the host backend itself.
    ASSERT_EQ(CMIOObjectAddPropertyListenerBlock(source, &where, nullptr, block), 0);
    CMSimpleQueueRef queue;
    ASSERT_EQ(CMIOStreamCopyBufferQueue(source, nullptr, nullptr, &queue), 0);
    ASSERT_EQ(CMIODeviceStartStream(deviceID, source), 0);

    ASSERT_EQ(sourceSource->starts(), 1);
    // Only the service goes. The provider, device and stream sources stay, so the same device
    // identifier is published again later and the start counter keeps its earlier 1.
    service.reset();  // the camera's process ends
    ASSERT_TRUE(env.runUntil([&] { return !read(source, fourCC("scpi")); })) << "its calls fail meanwhile";
    EXPECT_EQ(deviceObject(), deviceID) << "the device stays while its process is gone";
    {
        // A socket file nobody serves, as a camera that died leaves it: a host that never saw the camera
        // finds nothing, at once.
        ASSERT_TRUE(env.runUntil([&] { return !std::filesystem::exists(socket); }));
        // The old file had to vanish first, since bind fails on a path that exists. This socket is
        // bound but never listens, and closing it leaves its file in place, so connecting to it is
        // refused.
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        std::strcpy(name.sun_path, socket.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&name), sizeof name), 0);
        ::close(fd);
        const auto started = std::chrono::steady_clock::now();
        // A fresh host is needed, because the fixture's host already knows the device and keeps
        // it. The one-second limit shows that the dead file does not make the lookup sit out a
        // wait.
        EXPECT_EQ(deviceOf(connectHost()), 0u);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    }

    // Taken before the camera returns, so only notifications from the restart onwards can satisfy
    // the wait below.
    const int before = heard;
    // Making or publishing the service can throw while the socket cannot be taken yet. Returning
    // false lets runUntil try again with a new service.
    ASSERT_TRUE(env.runUntil([&] {  // the camera starts again and takes its socket over
        try {
            service = CMIOSocketServiceHost::make();
            service->publish(provider);
            return true;
        } catch (const platform::PlatformError&) {
            return false;
        }
    }));
    // One start from the test's own call and one made on reconnecting add up to 2.
    ASSERT_TRUE(env.runUntil([&] { return sourceSource->starts() == 2; }))
        << "the stream this host started is started again";
    EXPECT_TRUE(env.runUntil([&] { return heard > before; })) << "its listener is told to read again";
    EXPECT_EQ(deviceObject(), deviceID);
    EXPECT_EQ(streams().at(0), source) << "the same object identifiers";
    sourceStream->notifyPropertiesChanged(
        {{kClients, CMIOExtensionPropertyState{platform::PlistValue("1")}}});
    const int afterRestore = heard;
    sourceStream->notifyPropertiesChanged(
        {{kClients, CMIOExtensionPropertyState{platform::PlistValue("2")}}});
    EXPECT_TRUE(env.runUntil([&] { return heard > afterRestore; })) << "its subscription is made again";
    EXPECT_EQ(read(source, fourCC("scpi")), platform::PlistValue("2"));
    ASSERT_EQ(CMIOObjectRemovePropertyListenerBlock(source, &where, nullptr, block), 0);
}

// One frame goes the whole way round: the producer host puts it in the sink's queue, the camera
// takes it from there and sends it on the source stream, and a second host receives it.
TEST_F(SocketCamera, FramesCrossByReferenceAndTheProducersBufferComesBackAfterRelease) {
    const auto deviceID = deviceObject();
    const auto ids = streams();
    CMSimpleQueueRef sinkQueue, viewerQueue;
    ASSERT_EQ(CMIOStreamCopyBufferQueue(ids[1], nullptr, nullptr, &sinkQueue), 0);
    ASSERT_EQ(sinkQueue->capacity(), 4) << "the sink's queue size";
    ASSERT_EQ(CMIODeviceStartStream(deviceID, ids[1]), 0);
    auto viewer = connectHost();  // another process watching
    const auto viewerDevice = deviceOf(viewer);
    const auto viewerSource = streamsOf(viewer).at(0);
    ASSERT_EQ(viewer->copyBufferQueue(viewerSource, nullptr, nullptr, viewerQueue), 0);
    ASSERT_EQ(viewer->startStream(viewerDevice, viewerSource), 0);
    ASSERT_EQ(sinkStream->streamingClients().size(), 1u);
    // The viewer streams only the source, so the sink's single client has to be the producer. Both
    // hosts live in this process, which is why its pid equals getpid.
    const auto producer = sinkStream->streamingClients()[0];
    EXPECT_EQ(producer->pid(), ::getpid()) << "the client's process comes from its credentials";

    CVPixelBufferRef pixels;
    ASSERT_EQ(CVPixelBufferCreate(64, 32, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &pixels), 0);
    pixels->lockBaseAddress(0);
    // Fills the first plane, 32 rows including their padding, with a byte that is looked for again
    // at the viewer's end.
    std::memset(pixels->baseAddressOfPlane(0), 77, pixels->bytesPerRowOfPlane(0) * 32);
    pixels->unlockBaseAddress(0);
    CMVideoFormatDescriptionRef description;
    ASSERT_EQ(CMVideoFormatDescriptionCreateForImageBuffer(pixels, &description), 0);
    CMSampleTimingInfo timing;
    // 1234 ticks of 1/1000 s, that is 1.234 s. The exact time stamp has to survive the trip to the
    // camera.
    timing.presentationTimeStamp = CMTimeMake(1234, 1000);
    {
        // The inner scope drops the test's own reference to the sample. Otherwise it would still
        // hold the pixel buffer when the use count is compared with 1 at the end.
        CMSampleBufferRef sample;
        ASSERT_EQ(CMSampleBufferCreateReadyWithImageBuffer(pixels, description, timing, &sample), 0);
        ASSERT_EQ(sinkQueue->enqueue(sample), 0);
    }
    ASSERT_TRUE(env.runUntil([&] { return sinkStream->clientQueue(producer)->count() == 1; }));
    CMSampleBufferRef taken;
    // The buffer goes into taken, which stands for the camera holding the frame until it is reset
    // further down.
    sinkStream->consumeSampleBuffer(producer,
                                    [&](CMSampleBufferRef buffer, std::uint64_t, std::uint32_t, bool,
                                        std::optional<platform::PlatformError>) { taken = buffer; });
    ASSERT_TRUE(env.runUntil([&] { return taken && sinkQueue->count() == 0; }))
        << "the producer's copy of its queue loses the frame the camera took";
    EXPECT_EQ(taken->presentationTimeStamp(), CMTimeMake(1234, 1000));
    sourceStream->sendSampleBuffer(taken, 0, 0);
    ASSERT_TRUE(env.runUntil([&] { return viewerQueue->count() == 1; }));
    auto viewed = viewerQueue->dequeue();
    auto& seen = *viewed->imageBuffer();
    struct stat mine {
    }, theirs{};
    ::fstat(pixels->fileDescriptor(), &mine);
    ::fstat(seen.fileDescriptor(), &theirs);
    // Equal inode numbers mean that both descriptors refer to the same file, so the pixels were
    // shared and not copied.
    EXPECT_EQ(mine.st_ino, theirs.st_ino) << "the viewer maps the producer's very memory";
    // A shared writable mapping is the way a viewer could alter the producer's pixels, so it is
    // this mapping that has to fail. Reading through the buffer still works, as the next check
    // shows.
    void* writable = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, seen.fileDescriptor(), 0);
    EXPECT_EQ(writable, MAP_FAILED) << "but cannot paint over it";
    seen.lockBaseAddress(kCVPixelBufferLock_ReadOnly);
    // The plane has at least 64 times 32, or 2048, bytes, so offset 100 lies inside the filled
    // part.
    EXPECT_EQ(seen.baseAddressOfPlane(0)[100], 77);
    seen.unlockBaseAddress(kCVPixelBufferLock_ReadOnly);

    EXPECT_GT(pixels.use_count(), 1) << "held while the camera holds the frame";
    taken.reset();
    viewed.reset();
    // Both holders have let go, but the news travels back over sockets and queues. The use count
    // is meaningful only after the host reports no buffer held by a camera.
    ASSERT_TRUE(env.runUntil([&] { return backend->buffersHeldByCameras() == 0; }));
    EXPECT_EQ(pixels.use_count(), 1) << "the producer may draw into its buffer again";
}

TEST_F(SocketCamera, ASlowViewerLosesFramesAndOthersGetEveryOne) {
    auto slow = connectHost();
    CMSimpleQueueRef slowQueue, promptQueue;
    ASSERT_EQ(slow->copyBufferQueue(streamsOf(slow).at(0), nullptr, nullptr, slowQueue), 0);
    ASSERT_EQ(slow->startStream(deviceOf(slow), streamsOf(slow).at(0)), 0);
    const auto ids = streams();
    int prompt = 0;
    // Carries the address of the queue variable rather than the queue, because the call that
    // receives this context is also the one that fills in the queue.
    struct Counter {
        CMSimpleQueueRef* queue;
        int* count;
    } counter{&promptQueue, &prompt};
    ASSERT_EQ(CMIOStreamCopyBufferQueue(
                  ids[0],
                  [](CMIOStreamID, void*, void* refCon) {
                      // Empties the queue completely, as one call may stand for several frames.
                      // Letting each frame go at once is what keeps this viewer from reaching its
                      // limit of frames in flight.
                      auto& c = *static_cast<Counter*>(refCon);
                      while ((*c.queue)->dequeue()) ++*c.count;  // seen and let go at once
                  },
                  &counter, &promptQueue),
              0);
    ASSERT_EQ(CMIODeviceStartStream(deviceObject(), ids[0]), 0);

    const auto sample = smallFrame();
    ASSERT_TRUE(sample);
    constexpr int kFrames = 12;
    for (int i = 1; i <= kFrames; ++i) {
        sourceStream->sendSampleBuffer(sample, 0, 0);
        // The slow viewer never dequeues, so it holds i frames after frame i until
        // kMaxFramesInFlight is reached, and stays there. Later frames are dropped for it alone.
        const auto slowHolds = std::min<std::size_t>(i, CMIOSocketServiceHost::kMaxFramesInFlight);
        // Waiting after every frame means that the prompt viewer has taken frame i before frame i
        // + 1 is sent, so a drop can only be the slow viewer's.
        ASSERT_TRUE(env.runUntil([&] { return prompt == i && service->framesHeldByViewers() == slowHolds; }))
            << "frame " << i << " prompt " << prompt << " slow " << slowQueue->count() << " dropped "
            << service->droppedFrames() << " " << ::testing::PrintToString(env.diagnostics());
    }
    EXPECT_TRUE(env.runUntil(
        [&] { return slowQueue->count() == static_cast<int>(CMIOSocketServiceHost::kMaxFramesInFlight); }));
    // The prompt viewer got all 12 frames, so the drops are the slow viewer's: 12 less the number
    // it may hold.
    EXPECT_EQ(service->droppedFrames(), kFrames - CMIOSocketServiceHost::kMaxFramesInFlight);
}

TEST_F(SocketCamera, AViewersProcIsNeverCalledWithItsContextOnceItsStopOrReleaseReturned) {
    // Frames reach the viewer while its procs wait on the notification queue (this test runs that queue);
    // then the viewer stops its stream, or releases its queue, and destroys its context at once.
    struct Context {
        CMSimpleQueueRef queue;
        bool destroyed = false;
        int callsAfterDestruction = 0;
    };
    struct Row {
        const char* how;
        bool stop;
    };
    const auto sample = smallFrame();
    ASSERT_TRUE(sample);
    for (const auto& row : {Row{"stopped", true}, Row{"released", false}}) {
        auto viewer = connectHost();
        const auto stream = streamsOf(viewer).at(0);
        Context context;
        ASSERT_EQ(viewer->copyBufferQueue(
                      stream,
                      [](CMIOStreamID, void*, void* refCon) {
                          auto& self = *static_cast<Context*>(refCon);
                          if (self.destroyed) ++self.callsAfterDestruction;
                          while (self.queue->dequeue()) {
                          }
                      },
                      &context, context.queue),
                  0);
        ASSERT_EQ(viewer->startStream(deviceOf(viewer), stream), 0);
        // The proc empties the queue whenever it runs, so a count of 2 shows that both frames
        // arrived while it has not yet been called.
        for (int i = 0; i < 2; ++i) sourceStream->sendSampleBuffer(sample, 0, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Sleeps instead of using runUntil on purpose. runUntil would run the notification queue,
        // the proc would drain the frames, and no call would be left pending for the stop or
        // release to cancel.
        while (context.queue->count() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(context.queue->count(), 2) << row.how;
        if (row.stop) {
            ASSERT_EQ(viewer->stopStream(deviceOf(viewer), stream), 0);
        } else {
            CMSimpleQueueRef same;
            // Asking for the queue again with a null proc is how a viewer releases its
            // registration. It gets the same queue back, and the stream itself keeps running.
            ASSERT_EQ(viewer->copyBufferQueue(stream, nullptr, nullptr, same), 0);
            EXPECT_EQ(same, context.queue);
        }
        context.destroyed = true;
        // Runs everything still waiting. A notification queued before the stop or release must now
        // find that it may no longer call the proc.
        env.runUntilIdle();
        EXPECT_EQ(context.callsAfterDestruction, 0) << row.how;
        if (!row.stop) {
            // A release does not stop the stream, so the second row stops it here. The wait below
            // then lets the next row begin without a streaming client.
            ASSERT_EQ(viewer->stopStream(deviceOf(viewer), stream), 0);
        }
        viewer.reset();
        ASSERT_TRUE(env.runUntil([&] { return sourceStream->streamingClients().empty(); }));
    }
}

TEST_F(SocketCamera, AHostThatGoesAwayIsRemovedAndItsStreamsStop) {
    auto viewer = connectHost();
    ASSERT_EQ(viewer->startStream(deviceOf(viewer), streamsOf(viewer).at(0)), 0);
    ASSERT_EQ(sourceStream->streamingClients().size(), 1u);
    EXPECT_EQ(sourceSource->starts(), 1);
    // Destroying the backend ends its connection without any stop request, so the camera has to
    // work out from the disconnection alone that the stream is no longer wanted.
    viewer.reset();
    ASSERT_TRUE(env.runUntil([&] { return sourceStream->streamingClients().empty(); }));
    EXPECT_TRUE(env.runUntil([&] { return sourceSource->stops() == 1; }));
    EXPECT_EQ(read(streams().at(0), kCMIOObjectPropertyName), platform::PlistValue("camera.source"))
        << "the other host is still served";
}

TEST_F(SocketCamera, HostsThatLeaveWhileTheProviderQueueIsBusyAreUndoneInFull) {
    // The provider's queue is held busy while hosts greet and leave, one of them after starting the
    // source stream; their connections, starts and departures all run once the queue is free again.
    ASSERT_NE(deviceObject(), 0u);
    std::promise<void> free;
    // The future is shared so that the lambda can be copied. If an assertion leaves the test
    // early, destroying the promise also ends the wait, so the provider's queue is not blocked
    // during the fixture's clean-up.
    providerQueue.async([wait = free.get_future().share()] { wait.wait(); });
    Message start;
    start.kind = Kind::request;
    // No host backend stands behind the raw connection, so the request is written by hand and
    // names the stream by the camera's own object identifier.
    start.set({1, static_cast<std::uint64_t>(Op::start), sourceStream->objectID(), 0, 0, 0});
    constexpr int kHosts = 8;
    for (int i = 0; i < kHosts; ++i) {
        auto raw = cmiosocket::connect(service->socketPaths().at(0));
        sendMessage(raw.get(), helloMessage());
        if (i == 0) sendMessage(raw.get(), start);  // the viewer that dies while streaming
        // Two clients are the fixture's host and this one. The count moves while the provider's
        // queue is blocked, so greeting and leaving are noticed without it, and only the
        // provider's part piles up.
        ASSERT_TRUE(env.runUntil([&] { return service->clientCount() == 2; }));
        raw = {};
        ASSERT_TRUE(env.runUntil([&] { return service->clientCount() == 1; })) << "the camera saw it leave";
    }
    free.set_value();
    // Returns after the work queued before it has run: the connects, the one start and the
    // departures, in their order.
    providerQueue.sync([] {});
    EXPECT_TRUE(sourceStream->streamingClients().empty()) << "a dead viewer stays no streaming client";
    // Compares the counters with each other rather than with 1, so it holds whether the start was
    // carried out and undone or skipped because its host had already left.
    EXPECT_EQ(sourceSource->starts(), sourceSource->stops()) << "its stream is stopped";
    // The extra connect belongs to the fixture's host, which was connected before the queue was
    // blocked and still is.
    EXPECT_EQ(providerSource->connects(), providerSource->disconnects() + 1) << "only this host is connected";
    EXPECT_EQ(read(streams().at(0), kCMIOObjectPropertyName), platform::PlistValue("camera.source"));
}

TEST_F(SocketCamera, AMalformedMessageEndsOnlyThatConnection) {
    ASSERT_NE(deviceObject(), 0u);
    ASSERT_EQ(service->clientCount(), 1u);
    auto raw = cmiosocket::connect(service->socketPaths().at(0));
    sendMessage(raw.get(), helloMessage());
    ASSERT_TRUE(env.runUntil([&] { return service->clientCount() == 2; }));
    // Kind 99 is 0x63, the unknown kind that decode refuses in the wire test. The hello before it
    // makes the sender an accepted client, so this tests the end of an established connection.
    const char garbage[] = {99, 0};
    ASSERT_EQ(::send(raw.get(), garbage, sizeof garbage, 0), 2);
    ASSERT_TRUE(env.runUntil([&] { return service->clientCount() == 1; }));
    EXPECT_TRUE(endedByCamera(raw.get())) << "the camera closed that connection";
    EXPECT_EQ(read(streams().at(0), kCMIOObjectPropertyName), platform::PlistValue("camera.source"));
    bool reported = false;
    for (const auto& line : env.diagnostics()) reported |= line.find("ended") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(SocketCamera, RefusedAndEndedConnectionsAreReportedOnceAnIntervalNotOnceEach) {
    // Hosts that open connections in a loop: each says no hello, or says hello and then sends what no
    // message is. Each connection ends; the lines saying so come once an interval, the rest counted.
    ASSERT_NE(deviceObject(), 0u);
    // Lines reported before this point are skipped when counting, so the set-up cannot add to the
    // totals.
    const auto before = env.diagnostics().size();
    const char garbage[] = {99, 0};
    // The first pass sends garbage in place of a hello and is reported as "refused"; the second
    // greets first and is reported as "ended". The two kinds are limited separately, so 20
    // connections of each leave one line of each.
    for (const bool greets : {false, true}) {
        for (int i = 0; i < 20; ++i) {
            auto raw = cmiosocket::connect(service->socketPaths().at(0));
            if (greets) sendMessage(raw.get(), helloMessage());
            ASSERT_EQ(::send(raw.get(), garbage, sizeof garbage, MSG_NOSIGNAL), 2);
            // Waiting for the end before the next connection keeps one raw connection open at a
            // time, so the limit on open connections plays no part here.
            EXPECT_TRUE(endedByCamera(raw.get()));
        }
    }
    ASSERT_TRUE(env.runUntil([&] { return service->clientCount() == 1; }));
    std::size_t refused = 0, ended = 0;
    const auto lines = env.diagnostics();
    for (auto line = lines.begin() + static_cast<std::ptrdiff_t>(before); line != lines.end(); ++line) {
        refused += line->find("refused") != std::string::npos;
        ended += line->find("ended") != std::string::npos;
    }
    EXPECT_EQ(refused, 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(ended, 1u) << ::testing::PrintToString(lines);
}

TEST_F(SocketCamera, ConnectionsThatNeverGreetNeitherLockHostsOutNorStay) {
    // More silent connections than the camera holds, and one that sends a byte now and then, while a host
    // looks the camera up and uses it.
    const auto socket = service->socketPaths().at(0);
    // The vector keeps all the descriptors open. Silent peers that closed by themselves would free
    // their places and prove nothing.
    std::vector<FileDescriptor> silent;
    for (int i = 0; i < 100; ++i) silent.push_back(cmiosocket::connect(socket));
    auto trickler = cmiosocket::connect(socket);  // waits for room
    // One byte is a complete message of its own, and no hello.
    ASSERT_EQ(::send(trickler.get(), "h", 1, MSG_NOSIGNAL), 1);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_NE(deviceObject(), 0u) << ::testing::PrintToString(env.diagnostics());
    EXPECT_EQ(read(streams().at(0), kCMIOObjectPropertyName), platform::PlistValue("camera.source"));
    // Had the host been made to queue behind the silent connections until their deadline, the
    // lookup would have taken at least kFirstMessageWait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, platform::localsocket::kFirstMessageWait)
        << "served at once";
    EXPECT_TRUE(endedByCamera(trickler.get())) << "a first message that is no hello ends it";
    EXPECT_TRUE(endedByCamera(silent.back().get())) << "silence ends a connection after the hello deadline";
    EXPECT_EQ(service->clientCount(), 1u);
}

TEST_F(SocketCamera, AProcessOfAnotherUserIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "running a peer as another user needs root";
    // Let the other user reach the socket at all, so that the camera's own check is what refuses it.
    const auto socket = service->socketPaths().at(0);
    // Goes from the socket's folder up to and including the sandbox root. Mode 0711 lets other
    // users pass through each folder without listing it.
    for (auto folder = socket.parent_path(); folder != sandbox.root().parent_path();
         folder = folder.parent_path())
        ::chmod(folder.c_str(), 0711);
    ::chmod(socket.c_str(), 0666);
    // The address and the encoded hello are prepared before the fork, since the child must not
    // allocate memory: another thread may have held the allocator's lock at that moment.
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::strcpy(where.sun_path, socket.c_str());
    Message hello;
    hello.kind = Kind::hello;
    const std::string bytes = encode(hello);
    const pid_t child = ::fork();
    // The group is changed before the user, because a process that has given up root can no longer
    // change its group. The child leaves through _exit, so no destructors or exit handlers of the
    // test run in it.
    if (child == 0) {
        // Only system calls from here on: this process was forked from a threaded one.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        // Exit code 2 means that file permissions stopped the child. That would leave the camera's
        // own check untested, so it counts as a failure and not as a refusal.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) ::_exit(2);
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 5000) != 1) ::_exit(4);
        // Any bytes received would be a welcome, code 1. An end or an error is the refusal wanted,
        // code 0, which is also why the result of the send above does not matter: the camera may
        // already have closed.
        char answer[64];
        ::_exit(::recv(fd, answer, sizeof answer, 0) <= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: welcomed, 2: could not connect, 3: setuid, 4: no answer";
    bool reported = false;
    for (const auto& line : env.diagnostics()) reported |= line.find("refused") != std::string::npos;
    EXPECT_TRUE(reported);
}

}  // namespace

TEST(CameraLookup, AHostRefusedWhileTheCameraStartedWaitsForTheWelcomeOfItsNextLink) {
    // A camera starting: its lock held and its socket bound, not yet listening. A host sees the socket
    // appear, is refused, and connects on its next attempt, once the camera listens; a lookup made while
    // that link awaits its welcome waits for it, as for any camera whose lock is held.
    testsupport::PlatformSandbox sandbox;
    const auto folder = cameraFolder();
    const auto socketPath = folder / "STARTING-CAMERA.sock";
    // The lock file shares its stem with the socket. That pairing is how a host tells a camera
    // that is starting from a socket file left without an owner.
    FileDescriptor lock(
        ::open((folder / "STARTING-CAMERA.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    // Made before the socket is bound, so the host has to see it appear. Between bind and listen a
    // connection attempt is refused.
    auto host = CMIOSocketHostBackend::make();
    FileDescriptor camera(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    std::strcpy(name.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(camera.get(), reinterpret_cast<sockaddr*>(&name), sizeof name), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the host's attempt on the new socket
    ASSERT_EQ(::listen(camera.get(), 4), 0);
    pollfd ready{camera.get(), POLLIN, 0};
    // A listening socket becomes readable when a connection is pending, so this waits for the
    // host's next attempt without accepting it yet.
    ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "the host tries again";
    FileDescriptor link(::accept4(camera.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(link);

    // The lookup blocks its caller, so it runs on its own thread while the test watches the
    // future. The future's destructor waits for that thread, and being declared after the host it
    // goes first.
    auto lookup = std::async(std::launch::async, [&] {
        platform::PlistValue owned;
        return host->getPropertyData(kCMIOObjectSystemObject, address(kCMIOObjectPropertyOwnedObjects),
                                     owned);
    });
    // Here a timeout is the success: after 300 ms the lookup must still be waiting for the
    // accepted but unwelcomed link.
    EXPECT_EQ(lookup.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the lookup gave up on a link still awaiting its welcome";
    // The camera goes without a welcome: the host's next attempt finds nothing, and the lookup ends.
    link = {};
    camera = {};
    ::unlink(socketPath.c_str());
    // The lock is still held at this point, so the lookup ends because the link and the socket are
    // gone, not because the lock was released.
    EXPECT_EQ(lookup.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(CameraLookup, ALookupWaitsForACameraThatNeverWelcomesOnlyWhileItsLockIsHeld) {
    // A socket in the cameras folder that takes connections and never welcomes: a camera starting when its
    // lock is held, which a first lookup waits for (up to kFirstLookupWait); a fake one otherwise, which
    // costs a lookup nothing.
    for (const bool lockHeld : {false, true}) {
        SCOPED_TRACE(lockHeld ? "lock held" : "no lock held");
        // A new sandbox for each pass gives it an empty cameras folder, so the second pass can
        // bind the same name again.
        testsupport::PlatformSandbox sandbox;
        const auto folder = cameraFolder();
        FileDescriptor lock(
            ::open((folder / "SILENT-CAMERA.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        // The lock file exists in both passes. Only holding the lock differs, so its mere presence
        // must not make a host wait.
        if (lockHeld) {
            ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);
        }
        FileDescriptor camera(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        std::strcpy(name.sun_path, (folder / "SILENT-CAMERA.sock").c_str());
        ASSERT_EQ(::bind(camera.get(), reinterpret_cast<sockaddr*>(&name), sizeof name), 0);
        // With a backlog the kernel completes connections although nobody accepts them, so the
        // host is connected and simply hears nothing.
        ASSERT_EQ(::listen(camera.get(), 4), 0);
        auto host = CMIOSocketHostBackend::make();
        auto lookup = std::async(std::launch::async, [&] {
            platform::PlistValue owned;
            return host->getPropertyData(kCMIOObjectSystemObject, address(kCMIOObjectPropertyOwnedObjects),
                                         owned);
        });
        // Half the limit tells the two cases apart: a wait for a starting camera is still going on
        // by then, while a lookup that does not wait has long returned.
        const auto half = CMIOSocketHostBackend::kFirstLookupWait / 2;
        if (lockHeld) {
            EXPECT_EQ(lookup.wait_for(half), std::future_status::timeout)
                << "a starting camera is waited for";
        } else {
            EXPECT_EQ(lookup.wait_for(half), std::future_status::ready) << "a fake camera is not waited for";
        }
        // Even with the lock held the wait is bounded. Three times the limit leaves room for a
        // slow machine and still catches a lookup that never gives up.
        EXPECT_EQ(lookup.wait_for(CMIOSocketHostBackend::kFirstLookupWait * 3), std::future_status::ready);
    }
}
