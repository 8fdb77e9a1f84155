#include "CameraExtensionHost/CMIOObjectAccess.h"

#include "CameraExtensionHost/tests/HostTestSupport.h"
#include "Platform/cmio/HostBackend.h"
#include "Platform/cmio/HostFace.h"
#include "Platform/coremedia/CFObjects.h"
#include "Platform/runtime/Cancellation.h"

using CameraExtensionCommon::Property;

using namespace std::chrono_literals;

namespace {
const auto scpi = Property::streamingClients.selectorName();
const auto dgrp = Property::disconnectGracePeriod.selectorName();
}  // namespace

TEST(StreamingClientsText, KeepsEachPositiveDecimalProcessIdentifierOnce) {
    struct Row {
        const char* text;
        std::vector<std::int32_t> pids;
    };
    for (const auto& row : std::vector<Row>{
             {"", {}},
             {"501", {501}},
             {"501,77", {501, 77}},
             {"42,,abc,7", {42, 7}},
             {" 7,8 ,9", {9}},
             {"+5,-3,+-5,-,+", {5}},
             {"2147483647,2147483648,-2147483648,-2147483649", {2147483647}},
             {"12a,0x10,1e3,007", {7}},
             {"5,5,0,-0,+0,6,5", {5, 6}},
             {",,,", {}},
             {"99999999999999999999999", {}},
         }) {
        EXPECT_EQ(parseStreamingClients(row.text), row.pids) << '"' << row.text << '"';
    }
}

TEST_F(CameraHostTest, StreamingClientPIDsReadTheStreamsText) {
    camera.sourceStreamSource->setValue(Property::streamingClients.property(), "42,,abc,7,42");
    EXPECT_EQ(CMIOObject::streamingClientPIDs(camera.sourceStreamID()), (std::set<std::int32_t>{42, 7}));
    EXPECT_TRUE(CMIOObject::streamingClientPIDs(camera.sinkStreamID()).empty());  // no such property
}

TEST_F(CameraHostTest, FindsTheDeviceByItsUpperCaseIdentityAndTheStreamByName) {
    const auto device = CMIODevice::deviceID(camera.device->deviceID());
    ASSERT_EQ(device, camera.deviceID());
    EXPECT_FALSE(CMIODevice::deviceID(platform::UUID::random()));
    EXPECT_EQ(CMIODevice::streamID(*device, "quolt.camera.extension.video.source"), camera.sourceStreamID());
    EXPECT_EQ(CMIODevice::streamID(*device, "quolt.camera.extension.video.sink"), camera.sinkStreamID());
    EXPECT_FALSE(CMIODevice::streamID(*device, "quolt.camera.extension.video.SOURCE"));
    EXPECT_FALSE(CMIODevice::streamID(camera.sourceStreamID(), "quolt.camera.extension.video.source"));

    // A stream whose name cannot be read is skipped.
    faults->failNext(CMIOHostCall::getPropertyData, kCMIOObjectPropertyName, kCMIOHardwareUnspecifiedError);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CMIODevice::streamID(*device, "quolt.camera.extension.video.source"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CMIOObjectID error reading property data: 2003329396\n");
}

TEST_F(CameraHostTest, ADeviceReportingItsIdentityInLowerCaseIsNotFound) {
    auto options = cameraOptions();
    options.deviceUUID = platform::UUID::random();
    options.legacyDeviceID = [&] {
        std::string text = options.deviceUUID.uuidString();
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }();
    FakeCamera lower(options);
    lower.publishOn(system);
    EXPECT_FALSE(CMIODevice::deviceID(options.deviceUUID));
}

TEST_F(CameraHostTest, ObjectIDsTakeWholeIdentifiersOfTheReportedSize) {
    faults->reportDataSize(kCMIOObjectPropertyOwnedObjects, 10);
    const auto ids = CMIOObject::objectIDs(kCMIOObjectSystemObject, kCMIOObjectPropertyOwnedObjects);
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<CMIOObjectID>{camera.provider->objectID(), camera.deviceID()}));
    faults->reportDataSize(kCMIOObjectPropertyOwnedObjects, 3);
    EXPECT_EQ(CMIOObject::objectIDs(kCMIOObjectSystemObject, kCMIOObjectPropertyOwnedObjects),
              std::vector<CMIOObjectID>{});
    faults->reportDataSize(kCMIOObjectPropertyOwnedObjects, 0);
    EXPECT_FALSE(CMIOObject::objectIDs(kCMIOObjectSystemObject, kCMIOObjectPropertyOwnedObjects));
    EXPECT_FALSE(CMIODevice::deviceID(camera.device->deviceID()));
}

TEST_F(CameraHostTest, FailedReadsAreAbsentAndLeaveALine) {
    EXPECT_FALSE(CMIOObject::propertyData(camera.sinkStreamID(), scpi));  // no such property: no line
    testing::internal::CaptureStdout();
    faults->failNext(CMIOHostCall::getPropertyDataSize, scpi, -50);
    EXPECT_FALSE(CMIOObject::stringProperty(camera.sourceStreamID(), scpi));
    faults->failNext(CMIOHostCall::getPropertyData, scpi, -51);
    EXPECT_FALSE(CMIOObject::stringProperty(camera.sourceStreamID(), scpi));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CMIOObjectID error reading property data size: -50\nCMIOObjectID error reading property data: "
              "-51\n");
    faults->reportDataSize(scpi, 0);
    EXPECT_FALSE(CMIOObject::stringProperty(camera.sourceStreamID(), scpi));
}

TEST_F(CameraHostTest, StringReadsReleaseWhatTheyAreHanded) {
    camera.sourceStreamSource->setValue(Property::streamingClients.property(), "501");
    const auto before = CFLiveObjectCount();
    for (int i = 0; i < 50; ++i) ASSERT_EQ(CMIOObject::stringProperty(camera.sourceStreamID(), scpi), "501");
    EXPECT_EQ(CFLiveObjectCount(), before);
}

TEST_F(CameraHostTest, WritesDecideTheirStatusStepByStep) {
    EXPECT_EQ(CMIOObject::setNumberProperty(camera.sinkStreamID(), 2.5, dgrp),
              kCMIOHardwareUnknownPropertyError);
    EXPECT_EQ(CMIOObject::setStringProperty(camera.sourceStreamID(), "x", kCMIOObjectPropertyName),
              kCMIOHardwareUnsupportedOperationError);
    faults->failNext(CMIOHostCall::isPropertySettable, dgrp, -7);
    EXPECT_EQ(CMIOObject::setNumberProperty(camera.sourceStreamID(), 2.5, dgrp), -7);
    faults->reportSettable(dgrp, false);
    EXPECT_EQ(CMIOObject::setNumberProperty(camera.sourceStreamID(), 2.5, dgrp),
              kCMIOHardwareUnsupportedOperationError);
    faults->clear();
    faults->failNext(CMIOHostCall::getPropertyDataSize, dgrp, -8);
    EXPECT_EQ(CMIOObject::setNumberProperty(camera.sourceStreamID(), 2.5, dgrp), -8);
    faults->failNext(CMIOHostCall::setPropertyData, dgrp, -9);
    EXPECT_EQ(CMIOObject::setNumberProperty(camera.sourceStreamID(), 2.5, dgrp), -9);
    EXPECT_TRUE(camera.sourceStreamSource->writes().empty());

    const auto before = CFLiveObjectCount();
    EXPECT_EQ(CMIOObject::setNumberProperty(camera.sourceStreamID(), 2.5, dgrp), 0);
    EXPECT_EQ(CMIOObject::setStringProperty(camera.sourceStreamID(), "take", Property::log.selectorName()),
              0);
    EXPECT_EQ(CFLiveObjectCount(), before);
    const auto writes = camera.sourceStreamSource->writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(*writes[0].value(Property::disconnectGracePeriod.property()), platform::PlistValue(2.5));
    EXPECT_EQ(*writes[1].value(Property::log.property()), platform::PlistValue("take"));
}

TEST_F(CameraHostTest, RetrievingANeverPresentCameraLooksAttemptsTimesAndWaitsAfterEach) {
    const auto start = env.now();
    const auto missing = platform::UUID::random();
    EXPECT_THROW(env.run(CMIODevice::retrieveDeviceID(missing, 3, 1s)), CMIODevice::DeviceIDRetrievalError);
    EXPECT_EQ(env.now() - start, 3s);
    EXPECT_EQ(faults->callCount(CMIOHostCall::getPropertyData, kCMIOObjectPropertyOwnedObjects), 3);

    try {
        env.run(CMIODevice::retrieveDeviceID(missing, 0, 1s));
        ADD_FAILURE();
    } catch (const CMIODevice::DeviceIDRetrievalError& error) {
        EXPECT_EQ(error.errorCode(), 0);
        EXPECT_EQ(error.errorDomain(), "DeviceIDRetrievalError");
        EXPECT_EQ(error.errorMessage(), "Camera extension is unavailable after multiple attempts.");
    }
    EXPECT_EQ(env.now() - start, 3s);
    EXPECT_EQ(faults->callCount(CMIOHostCall::getPropertyData, kCMIOObjectPropertyOwnedObjects), 3);
}

TEST_F(CameraHostTest, RetrievingFindsAPresentCameraAtOnceAndALateOneOnALaterLook) {
    const auto start = env.now();
    EXPECT_EQ(env.run(CMIODevice::retrieveDeviceID(camera.device->deviceID(), 3, 1s)), camera.deviceID());
    EXPECT_EQ(env.now(), start);

    auto options = cameraOptions();
    options.deviceUUID = platform::UUID::random();
    FakeCamera late(options);
    auto publishing = env.clock().scheduleAfter(1500ms, env.main(), [&] { late.publishOn(system); });
    EXPECT_EQ(env.run(CMIODevice::retrieveDeviceID(options.deviceUUID, 5, 1s)), late.deviceID());
    EXPECT_EQ(env.now() - start, 2s);
}

TEST_F(CameraHostTest, RetrievingEndsWithTheCancellationOfItsWait) {
    auto handle = rt::spawn(env.main(), CMIODevice::retrieveDeviceID(platform::UUID::random(), 10, 1s));
    env.advance(2500ms);
    EXPECT_FALSE(handle.isDone());
    handle.cancel();
    env.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.get(), rt::CancellationError);
}

TEST(ApprovalLink, DependsOnTheSystemRelease) {
    EXPECT_EQ(Constants::systemPreferencesApprovalURL(15).absoluteString(),
              "x-apple.systempreferences:com.apple.LoginItems-Settings.extension?ExtensionItems");
    EXPECT_EQ(Constants::systemPreferencesApprovalURL(14).absoluteString(),
              "x-apple.systempreferences:com.apple.preference.security?General");
    EXPECT_EQ(&Constants::systemPreferencesApprovalURL(), &Constants::systemPreferencesApprovalURL());
}

// Whatever kind of value the camera answers, a text or number property is one object reference and an
// identifier list stays a list: a list where a text belongs is refused, never read as a reference.
TEST_F(CameraHostTest, TheSelectorDecidesTheLayoutWhateverTheCameraAnswers) {
    using platform::PlistValue;
    struct Row {
        const char* what;
        PlistValue value;
        std::optional<std::string> text;
        std::optional<double> number;
    };
    const std::vector<Row> rows{
        {"text", PlistValue("501,7"), "501,7", std::nullopt},
        {"integer", PlistValue(std::int64_t{3}), std::nullopt, 3.0},
        {"real", PlistValue(2.5), std::nullopt, 2.5},
        {"flag", PlistValue(true), std::nullopt, 1.0},
        {"empty list", PlistValue(PlistValue::Array{}), std::nullopt, std::nullopt},
        {"one number", PlistValue(PlistValue::Array{PlistValue(std::int64_t{1})}), std::nullopt,
         std::nullopt},
        {"numbers", PlistValue(PlistValue::Array{PlistValue(std::int64_t{1}), PlistValue(std::int64_t{2})}),
         std::nullopt, std::nullopt},
        {"many numbers", PlistValue(PlistValue::Array(9, PlistValue(std::int64_t{0x41414141}))), std::nullopt,
         std::nullopt},
        {"texts", PlistValue(PlistValue::Array{PlistValue("a"), PlistValue("b")}), std::nullopt,
         std::nullopt},
        {"dictionary", PlistValue(PlistValue::Dictionary{{"a", PlistValue("b")}}), std::nullopt,
         std::nullopt},
    };
    const auto stream = camera.sourceStreamID();
    const auto address = [](CMIOObjectPropertySelector selector) {
        return CMIOObjectPropertyAddress{selector, kCMIOObjectPropertyScopeGlobal, 0};
    };
    testing::internal::CaptureStdout();
    const auto before = CFLiveObjectCount();
    for (const auto& property : Property::allCases()) {
        const auto selector = property.selectorName();
        for (const auto& row : rows) {
            SCOPED_TRACE(property.rawValue() + " answered with " + row.what);
            camera.sourceStreamSource->setValue(property.property(), row.value);
            EXPECT_EQ(CMIOObject::stringProperty(stream, selector), row.text);
            EXPECT_EQ(CMIOObject::numberProperty(stream, selector), row.number);
            // The face itself: a buffer of one reference is written only with a reference.
            const auto where = address(selector);
            CFTypeRef written = nullptr;
            std::uint32_t used = 0;
            const OSStatus status =
                CMIOObjectGetPropertyData(stream, &where, 0, nullptr, sizeof written, &used, &written);
            EXPECT_EQ(status == kCMIOHardwareNoError, row.text || row.number);
            if (status == kCMIOHardwareNoError) {
                EXPECT_EQ(used, sizeof written);
                ASSERT_TRUE(CFCastToString(written) || CFCastToNumber(written));
                CFRelease(written);
            } else {
                EXPECT_EQ(written, nullptr);
            }
        }
    }
    EXPECT_EQ(CFLiveObjectCount(), before);
    testing::internal::GetCapturedStdout();

    // Identifier lists keep their layout; a text or number is not an identifier list.
    EXPECT_EQ(CMIOPropertyDataSize(
                  kCMIOObjectPropertyOwnedObjects,
                  platform::PlistValue(platform::PlistValue::Array{platform::PlistValue(std::int64_t{1}),
                                                                   platform::PlistValue(std::int64_t{2})})),
              8u);
    EXPECT_EQ(CMIOPropertyDataSize(kCMIODevicePropertyStreams, platform::PlistValue("3")), std::nullopt);
    EXPECT_EQ(CMIOPropertyDataSize(kCMIODevicePropertyStreams, platform::PlistValue(std::int64_t{3})),
              std::nullopt);
    EXPECT_EQ(CMIOPropertyDataSize(Property::streamingClients.selectorName(),
                                   platform::PlistValue(platform::PlistValue::Array{})),
              std::nullopt);
    EXPECT_EQ(CMIOPropertyDataSize(kCMIODevicePropertyDeviceUID, platform::PlistValue("ID")),
              sizeof(CFTypeRef));
    // A name or an identity is a text, whatever the camera answers.
    EXPECT_EQ(CMIOPropertyDataSize(kCMIODevicePropertyDeviceUID, platform::PlistValue(std::int64_t{3})),
              std::nullopt);
    EXPECT_EQ(CMIOPropertyDataSize(kCMIOObjectPropertyName, platform::PlistValue(2.5)), std::nullopt);
}
