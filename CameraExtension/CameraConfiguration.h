// The virtual camera's one configuration, compiled in, and the format values the extension derives from
// any configuration: its video format description, its frame duration (one frame at the frame rate) and
// the one stream format both streams offer.
// Threading: plain values; the derived values may be made on any thread.
#pragma once

#include "CameraExtension/DeviceIdentity.h"
#include "CameraExtensionCommon/Configuration.h"
#include "Platform/cmio/extension/ExtensionTypes.h"

namespace VirtualCameraExtension {

class VoveveConfiguration : public Configuration {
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

namespace CameraFormat {

// The description of the configuration's codec at its resolution; throws ConfigurationError.
CMVideoFormatDescriptionRef videoDescription(const Configuration& configuration);
// Value 1, time scale the frame rate. A frame rate that does not fit a 32-bit time scale ends the process.
CMTime frameDuration(const Configuration& configuration);
// videoDescription with minimum and maximum frame duration both frameDuration; throws ConfigurationError.
CMIOExtensionStreamFormat videoStreamFormat(const Configuration& configuration);

}  // namespace CameraFormat
