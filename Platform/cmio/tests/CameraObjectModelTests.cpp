#include <gtest/gtest.h>

#include <atomic>

#include "Platform/cmio/HostFace.h"
#include "Platform/cmio/inprocess/FaultInjectingBackend.h"
#include "Platform/cmio/testing/FakeCamera.h"
#include "Platform/coremedia/CFObjects.h"
#include "Platform/coremedia/HostClock.h"
#include "Platform/runtime/TaskEnvironment.h"

namespace {

const CMIOExtensionProperty kClients{"4cc_scpi_glob_0000"};
const CMIOExtensionProperty kLog{"4cc_logg_glob_0000"};

CMIOObjectPropertyAddress address(CMIOObjectPropertySelector selector) {
    return {selector, kCMIOObjectPropertyScopeGlobal, kCMIOObjectPropertyElementMain};
}

std::vector<CMIOObjectID> readIDs(CMIOObjectID object, CMIOObjectPropertySelector selector) {
    const auto where = address(selector);
    std::uint32_t size = 0;
    if (CMIOObjectGetPropertyDataSize(object, &where, 0, nullptr, &size) != 0) return {};
    std::vector<CMIOObjectID> ids(size / sizeof(CMIOObjectID));
    std::uint32_t used = 0;
    if (CMIOObjectGetPropertyData(object, &where, 0, nullptr, size, &used, ids.data()) != 0) return {};
    ids.resize(used / sizeof(CMIOObjectID));
    return ids;
}

std::optional<std::string> readText(CMIOObjectID object, CMIOObjectPropertySelector selector) {
    const auto where = address(selector);
    CFTypeRef reference = nullptr;
    std::uint32_t used = 0;
    if (CMIOObjectGetPropertyData(object, &where, 0, nullptr, sizeof reference, &used, &reference) != 0)
        return {};
    auto text = CFCastToString(reference);
    std::optional<std::string> result;
    if (text) result = text->text();
    CFRelease(reference);
    return result;
}

OSStatus writeText(CMIOObjectID object, CMIOObjectPropertySelector selector, const std::string& value) {
    const auto where = address(selector);
    CFTypeRef reference = CFStringCreate(value);
    const OSStatus status =
        CMIOObjectSetPropertyData(object, &where, 0, nullptr, sizeof reference, &reference);
    CFRelease(reference);
    return status;
}

class CameraObjectModel : public ::testing::Test {
  protected:
    CameraObjectModel() {
        camera.publishOn(system);
        camera.sourceStreamSource->setValue(kClients, "");
        camera.sourceStreamSource->setValue(kLog, "");
    }

    rt::TaskEnvironment env;
    std::shared_ptr<InProcessCMIO> system = InProcessCMIO::make();
    FakeCamera camera{{.deviceName = "Vistrel",
                       .legacyDeviceID = "54E37095-DA8C-4CE4-A5A3-3E8BA152F7BD",
                       .sourceProperties = {kClients, kLog}}};
    ScopedCMIOHostBackend host{system->connectHost(501)};
};

}  // namespace

TEST_F(CameraObjectModel, HostsFindTheDeviceAndItsStreams) {
    const auto owned = readIDs(kCMIOObjectSystemObject, kCMIOObjectPropertyOwnedObjects);
    ASSERT_EQ(owned, (std::vector<CMIOObjectID>{camera.provider->objectID(), camera.deviceID()}));
    EXPECT_FALSE(readText(camera.provider->objectID(), kCMIODevicePropertyDeviceUID));
    EXPECT_EQ(readText(camera.deviceID(), kCMIODevicePropertyDeviceUID),
              "54E37095-DA8C-4CE4-A5A3-3E8BA152F7BD");
    EXPECT_EQ(readText(camera.deviceID(), kCMIOObjectPropertyName), "Vistrel");
    EXPECT_EQ(readIDs(camera.deviceID(), kCMIODevicePropertyStreams),
              (std::vector<CMIOObjectID>{camera.sourceStreamID(), camera.sinkStreamID()}));
    EXPECT_EQ(readText(camera.sinkStreamID(), kCMIOObjectPropertyName), "fake.sink");

    // A buffer too short for the list receives the identifiers that fit.
    const auto where = address(kCMIOObjectPropertyOwnedObjects);
    CMIOObjectID one = 0;
    std::uint32_t used = 0;
    EXPECT_EQ(CMIOObjectGetPropertyData(kCMIOObjectSystemObject, &where, 0, nullptr, 6, &used, &one), 0);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(one, camera.provider->objectID());
}

TEST_F(CameraObjectModel, PropertiesAnswerWithThePlatformStatuses) {
    const auto scpi = address(fourCC("scpi"));
    const auto lnam = address(kCMIOObjectPropertyName);
    const auto nothing = address(fourCC("dgrp"));
    EXPECT_TRUE(CMIOObjectHasProperty(camera.sourceStreamID(), &scpi));
    EXPECT_FALSE(CMIOObjectHasProperty(camera.sourceStreamID(), &nothing));
    EXPECT_FALSE(CMIOObjectHasProperty(999999, &scpi));
    bool settable = false;
    EXPECT_EQ(CMIOObjectIsPropertySettable(camera.sourceStreamID(), &scpi, &settable), 0);
    EXPECT_TRUE(settable);
    EXPECT_EQ(CMIOObjectIsPropertySettable(camera.sourceStreamID(), &lnam, &settable), 0);
    EXPECT_FALSE(settable);
    EXPECT_EQ(writeText(camera.sourceStreamID(), kCMIOObjectPropertyName, "x"),
              kCMIOHardwareUnsupportedOperationError);
    EXPECT_EQ(writeText(camera.sourceStreamID(), fourCC("dgrp"), "x"), kCMIOHardwareUnknownPropertyError);
    EXPECT_EQ(writeText(999999, fourCC("scpi"), "x"), kCMIOHardwareBadObjectError);
    std::uint32_t size = 0;
    EXPECT_EQ(CMIOObjectGetPropertyDataSize(camera.sourceStreamID(), &scpi, 0, nullptr, &size), 0);
    EXPECT_EQ(size, sizeof(CFTypeRef));
    CFTypeRef reference = nullptr;
    std::uint32_t used = 0;
    EXPECT_EQ(CMIOObjectGetPropertyData(camera.sourceStreamID(), &scpi, 0, nullptr, 4, &used, &reference),
              kCMIOHardwareBadPropertySizeError);

    ScopedCMIOHostBackend none{nullptr};
    EXPECT_EQ(CMIOObjectGetPropertyDataSize(camera.sourceStreamID(), &scpi, 0, nullptr, &size),
              kCMIOHardwareNotRunningError);
}

TEST_F(CameraObjectModel, ReadsHandTheCallerOneReferenceToRelease) {
    camera.sourceStreamSource->setValue(kClients, "501,77");
    const auto before = CFLiveObjectCount();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(readText(camera.sourceStreamID(), fourCC("scpi")), "501,77");
    EXPECT_EQ(CFLiveObjectCount(), before);
}

TEST_F(CameraObjectModel, AnnouncedValueIsReadUntilAHostWrites) {
    camera.sourceStreamSource->setValue(kLog, "stored");
    camera.sourceStream->notifyPropertiesChanged(
        {{kLog, CMIOExtensionPropertyState{platform::PlistValue("a>//<b")}}});
    EXPECT_EQ(readText(camera.sourceStreamID(), fourCC("logg")), "a>//<b");
    EXPECT_EQ(readText(camera.sourceStreamID(), fourCC("logg")), "a>//<b");
    ASSERT_EQ(writeText(camera.sourceStreamID(), fourCC("logg"), "take"), 0);
    EXPECT_EQ(readText(camera.sourceStreamID(), fourCC("logg")),
              "take");  // the fake stores what it was given
    const auto writes = camera.sourceStreamSource->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(*writes[0].value(kLog), platform::PlistValue("take"));
}

TEST_F(CameraObjectModel, NumbersCrossAsNumbers) {
    const auto where = address(fourCC("scpi"));
    CFTypeRef number = CFNumberCreateDouble(2.5);
    EXPECT_EQ(CMIOObjectSetPropertyData(camera.sourceStreamID(), &where, 0, nullptr, sizeof number, &number),
              0);
    CFRelease(number);
    EXPECT_EQ(*camera.sourceStreamSource->writes().at(0).value(kClients), platform::PlistValue(2.5));
}

TEST_F(CameraObjectModel, ListenersRunOnTheirQueueUntilRemoved) {
    rt::DispatchQueue queue("listener");
    std::vector<std::string> calls;
    auto block = makeCMIOListenerBlock([&](std::uint32_t count, const CMIOObjectPropertyAddress* addresses) {
        EXPECT_TRUE(queue.isCurrent());
        ASSERT_EQ(count, 1u);
        calls.push_back(std::to_string(addresses[0].mSelector));
    });
    const auto scpi = address(fourCC("scpi"));
    EXPECT_EQ(CMIOObjectAddPropertyListenerBlock(999999, &scpi, &queue, block), kCMIOHardwareBadObjectError);
    ASSERT_EQ(CMIOObjectAddPropertyListenerBlock(camera.sourceStreamID(), &scpi, &queue, block), 0);
    camera.announce(kLog, platform::PlistValue("ignored"));
    camera.announce(kClients, platform::PlistValue("501"));
    camera.announce(kClients, platform::PlistValue("501"));
    EXPECT_TRUE(calls.empty());  // never on the announcing thread
    env.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"1935896681", "1935896681"}));

    ASSERT_EQ(CMIOObjectRemovePropertyListenerBlock(camera.sourceStreamID(), &scpi, &queue, block), 0);
    camera.announce(kClients, platform::PlistValue("502"));
    env.runUntilIdle();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(CMIOObjectRemovePropertyListenerBlock(camera.sourceStreamID(), &scpi, &queue, block),
              kCMIOHardwareIllegalOperationError);
}

TEST_F(CameraObjectModel, AnEndedHostSessionLeavesNoRegistrationOrStream) {
    auto viewer = system->connectHost(733);
    rt::DispatchQueue queue("viewer");
    int calls = 0;
    const auto scpi = address(fourCC("scpi"));
    ASSERT_EQ(viewer->addPropertyListener(
                  camera.sourceStreamID(), scpi, &queue,
                  makeCMIOListenerBlock([&](std::uint32_t, const CMIOObjectPropertyAddress*) { ++calls; })),
              0);
    ASSERT_EQ(viewer->startStream(camera.deviceID(), camera.sourceStreamID()), 0);
    ASSERT_EQ(camera.sourceStream->streamingClients().size(), 1u);
    EXPECT_EQ(camera.sourceStream->streamingClients()[0]->pid(), 733);
    viewer.reset();
    EXPECT_TRUE(camera.sourceStream->streamingClients().empty());
    EXPECT_EQ(camera.sourceStreamSource->stops(), 1);
    camera.announce(kClients, platform::PlistValue(""));
    env.runUntilIdle();
    EXPECT_EQ(calls, 0);
}

TEST_F(CameraObjectModel, StartingAndStoppingMakesTheHostAStreamingClient) {
    std::vector<std::size_t> lists;
    auto observation = camera.sourceStream->observeStreamingClients(
        [&](const std::vector<CMIOExtensionClientRef>& clients) { lists.push_back(clients.size()); });
    EXPECT_EQ(CMIODeviceStopStream(camera.deviceID(), camera.sourceStreamID()), kCMIOHardwareNotRunningError);
    EXPECT_EQ(CMIODeviceStartStream(camera.deviceID(), camera.sinkStreamID() + 1000),
              kCMIOHardwareBadStreamError);
    EXPECT_EQ(CMIODeviceStartStream(camera.sourceStreamID(), camera.sourceStreamID()),
              kCMIOHardwareBadDeviceError);
    ASSERT_EQ(CMIODeviceStartStream(camera.deviceID(), camera.sourceStreamID()), 0);
    EXPECT_EQ(CMIODeviceStartStream(camera.deviceID(), camera.sourceStreamID()),
              kCMIOHardwareIllegalOperationError);
    EXPECT_EQ(camera.sourceStream->streamingClients().at(0)->pid(), 501);
    ASSERT_EQ(CMIODeviceStopStream(camera.deviceID(), camera.sourceStreamID()), 0);
    EXPECT_EQ(lists, (std::vector<std::size_t>{0, 1, 0}));
    EXPECT_EQ(camera.sourceStreamSource->starts(), 1);
    EXPECT_EQ(camera.sourceStreamSource->stops(), 1);

    camera.sourceStreamSource->refuseAuthorization(true);
    EXPECT_EQ(CMIODeviceStartStream(camera.deviceID(), camera.sourceStreamID()),
              kCMIOHardwareIllegalOperationError);
    camera.sourceStreamSource->refuseAuthorization(false);
    camera.sourceStreamSource->failNextStart(platform::PlatformError("Test", 1234));
    EXPECT_EQ(CMIODeviceStartStream(camera.deviceID(), camera.sourceStreamID()), 1234);
    EXPECT_TRUE(camera.sourceStream->streamingClients().empty());
}

namespace {
std::atomic<int> alteredCalls{0};
void countAlteration(CMIOStreamID, void*, void*) {
    alteredCalls.fetch_add(1);
}
}  // namespace

TEST_F(CameraObjectModel, FramesMoveFromProducerToViewerByReference) {
    alteredCalls = 0;
    CMSimpleQueueRef sinkQueue;
    ASSERT_EQ(CMIOStreamCopyBufferQueue(camera.sinkStreamID(), countAlteration, nullptr, &sinkQueue), 0);
    EXPECT_EQ(sinkQueue->capacity(), 2);  // the sink's own queue size
    ASSERT_EQ(CMIODeviceStartStream(camera.deviceID(), camera.sinkStreamID()), 0);
    auto viewer = system->connectHost(733);
    CMSimpleQueueRef viewerQueue;
    ASSERT_EQ(viewer->copyBufferQueue(camera.sourceStreamID(), nullptr, nullptr, viewerQueue), 0);
    ASSERT_EQ(viewer->startStream(camera.deviceID(), camera.sourceStreamID()), 0);

    CVPixelBufferRef pixels;
    ASSERT_EQ(CVPixelBufferCreate(64, 48, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, &pixels), 0);
    CMVideoFormatDescriptionRef description;
    ASSERT_EQ(CMVideoFormatDescriptionCreateForImageBuffer(pixels, &description), 0);
    CMSampleBufferRef first, second;
    ASSERT_EQ(CMSampleBufferCreateReadyWithImageBuffer(pixels, description, {}, &first), 0);
    ASSERT_EQ(CMSampleBufferCreateReadyWithImageBuffer(pixels, description, {}, &second), 0);
    ASSERT_EQ(sinkQueue->enqueue(first), 0);
    ASSERT_EQ(sinkQueue->enqueue(second), 0);

    // The extension consumes from the producer's client; completions come on the completion queue.
    const auto producer = camera.sinkStream->streamingClients().at(0);
    std::vector<std::pair<std::uint64_t, bool>> consumed;
    CMSampleBufferRef last;
    auto completion = [&](CMSampleBufferRef buffer, std::uint64_t sequence, std::uint32_t, bool more,
                          std::optional<platform::PlatformError> error) {
        EXPECT_TRUE(camera.sinkStream->completionQueue().isCurrent());
        EXPECT_FALSE(error);
        consumed.emplace_back(sequence, more);
        last = buffer;
    };
    camera.sinkStream->consumeSampleBuffer(producer, completion);
    camera.sinkStream->consumeSampleBuffer(producer, completion);
    camera.sinkStream->consumeSampleBuffer(producer, completion);
    EXPECT_TRUE(consumed.empty());
    env.runUntilIdle();
    EXPECT_EQ(consumed, (std::vector<std::pair<std::uint64_t, bool>>{{1, true}, {2, false}, {0, false}}));
    EXPECT_EQ(alteredCalls.load(), 2);
    EXPECT_EQ(last, nullptr);

    camera.sinkStream->notifyScheduledOutputChanged({2, CMHostTimeNanoseconds()});
    EXPECT_EQ(system->scheduledOutputs(camera.sinkStreamID()).at(0).sequenceNumber, 2u);

    camera.sourceStream->sendSampleBuffer(second, 0, CMHostTimeNanoseconds());
    ASSERT_EQ(viewerQueue->count(), 1);
    EXPECT_EQ(viewerQueue->dequeue()->imageBuffer(), pixels);

    camera.sinkStream->failNextConsumes(platform::PlatformError("Test", 7));
    camera.sinkStream->consumeSampleBuffer(producer,
                                           [&](CMSampleBufferRef buffer, std::uint64_t, std::uint32_t, bool,
                                               std::optional<platform::PlatformError> error) {
                                               EXPECT_FALSE(buffer);
                                               ASSERT_TRUE(error);
                                               EXPECT_EQ(error->code(), 7);
                                           });
    env.runUntilIdle();
}

TEST_F(CameraObjectModel, InjectedFaultsAnswerInsteadOfTheModel) {
    auto faults = std::make_shared<FaultInjectingBackend>(system->connectHost(600));
    ScopedCMIOHostBackend installed{faults};
    const auto scpi = address(fourCC("scpi"));
    faults->failNext(CMIOHostCall::getPropertyDataSize, fourCC("scpi"), kCMIOHardwareUnspecifiedError);
    std::uint32_t size = 0;
    EXPECT_EQ(CMIOObjectGetPropertyDataSize(camera.sourceStreamID(), &scpi, 0, nullptr, &size),
              kCMIOHardwareUnspecifiedError);
    EXPECT_EQ(CMIOObjectGetPropertyDataSize(camera.sourceStreamID(), &scpi, 0, nullptr, &size), 0);
    faults->reportDataSize(kCMIOObjectPropertyOwnedObjects, 10);
    const auto ownd = address(kCMIOObjectPropertyOwnedObjects);
    EXPECT_EQ(CMIOObjectGetPropertyDataSize(kCMIOObjectSystemObject, &ownd, 0, nullptr, &size), 0);
    EXPECT_EQ(size, 10u);
    faults->reportSettable(fourCC("scpi"), false);
    bool settable = true;
    EXPECT_EQ(CMIOObjectIsPropertySettable(camera.sourceStreamID(), &scpi, &settable), 0);
    EXPECT_FALSE(settable);
    faults->failNext(CMIOHostCall::hasProperty, 0, 1);
    EXPECT_FALSE(CMIOObjectHasProperty(camera.sourceStreamID(), &scpi));
    EXPECT_TRUE(CMIOObjectHasProperty(camera.sourceStreamID(), &scpi));
    EXPECT_EQ(faults->callCount(CMIOHostCall::hasProperty), 2);
}
