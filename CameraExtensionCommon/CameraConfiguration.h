// The virtual camera's one configuration, compiled in: the extension is made from it and hosts find the
// camera by its device identity and stream names.
// Threading: a plain value.
#pragma once

#include "CameraExtensionCommon/Configuration.h"
#include "CameraExtensionCommon/DeviceIdentity.h"

namespace VirtualCameraExtension {

class VoveveConfiguration : public CameraExtensionCommon::Configuration {
  public:
    VoveveConfiguration();

    std::string landingPageAssetName() const override { return "no_producer"; }
    std::string landingPageAssetExtension() const override { return "png"; }
    std::string name() const override { return "Vistrel"; }
    std::string manufacturer() const override { return "quolt inc."; }
    std::string model() const override { return "Vistrel Virtual Camera"; }
    std::string sourceStreamName() const override { return "quolt.camera.extension.video.source"; }
    std::string sinkStreamName() const override { return "quolt.camera.extension.video.sink"; }
    std::int64_t frameRate() const override { return 30; }
    CMVideoDimensions resolution() const override { return {1920, 1080}; }
    SupportedVideoCodec codecType() const override { return SupportedVideoCodec::nv12; }
    platform::UUID deviceUUID() const override { return VirtualCameraExtension::deviceUUID(); }
    platform::UUID cameraStreamUUID() const override { return cameraStreamUUID_; }
    platform::UUID sinkStreamUUID() const override { return sinkStreamUUID_; }
    std::string logSubsystem() const override { return "vistrel.camera.extension"; }
    std::string logCategory() const override { return "voveve.virtualcamera"; }
    std::string logMessagePrefix() const override { return ""; }
    LogCollectionMode logCollectionMode() const override { return LogCollectionMode::push; }

  private:
    platform::UUID cameraStreamUUID_;
    platform::UUID sinkStreamUUID_;
};

}  // namespace VirtualCameraExtension
