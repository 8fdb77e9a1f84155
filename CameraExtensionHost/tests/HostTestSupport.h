// A fake camera published on an in-process object model, with this test's host backend (behind fault
// injection) installed for the host face, in virtual time.
#pragma once

#include <gtest/gtest.h>

#include "CameraExtensionCommon/Property.h"
#include "Platform/cmio/inprocess/FaultInjectingBackend.h"
#include "Platform/cmio/testing/FakeCamera.h"
#include "Platform/runtime/TaskEnvironment.h"

class CameraHostTest : public ::testing::Test {
  protected:
    // Static and built from constants, so the camera member and a derived fixture's configuration
    // get the same identity from separate calls.
    static FakeCamera::Options cameraOptions() {
        FakeCamera::Options options;
        options.deviceName = "Vistrel";
        options.deviceUUID = *platform::UUID::fromString("54E37095-DA8C-4CE4-A5A3-3E8BA152F7BD");
        options.sourceStreamName = "quolt.camera.extension.video.source";
        options.sinkStreamName = "quolt.camera.extension.video.sink";
        // Taking all cases means a property added to the enumeration is declared on the source
        // stream without a change here.
        for (const auto& property : CameraExtensionCommon::Property::allCases())
            options.sourceProperties.insert(property.property());
        return options;
    }

    CameraHostTest() {
        // The values are set before publishOn, so the camera already has them when it appears in
        // the object model.
        camera.sourceStreamSource->setValue(CameraExtensionCommon::Property::streamingClients.property(), "");
        camera.sourceStreamSource->setValue(CameraExtensionCommon::Property::log.property(), "");
        camera.sourceStreamSource->setValue(CameraExtensionCommon::Property::disconnectGracePeriod.property(),
                                            std::int64_t{0});
        camera.publishOn(system);
    }

    // Members are constructed in this order and destroyed in reverse. The fault layer needs system
    // to connect to, and host needs faults to install, so neither may move up.
    rt::TaskEnvironment env;
    std::shared_ptr<InProcessCMIO> system = InProcessCMIO::make();
    FakeCamera camera{cameraOptions()};
    std::shared_ptr<FaultInjectingBackend> faults =
        std::make_shared<FaultInjectingBackend>(system->connectHost(100));
    ScopedCMIOHostBackend host{faults};
};
