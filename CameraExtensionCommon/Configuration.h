// Configuration: the description of one virtual camera (names, identifiers, frame rate, resolution,
// pixel format, log names and log collection mode). The camera extension implements it once; hosts use
// the few values they need. Also the creation of a video format description, which fails with
// ConfigurationError.
// Both live in the camera contract's namespace, CameraExtensionCommon.
// Threading: implementations are immutable values; makeVideoFormatDescription may run on any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "CameraExtensionCommon/CameraContract.h"
#include "Platform/coremedia/SampleBuffer.h"
#include "Platform/foundation/UUID.h"

namespace CameraExtensionCommon {

// The failure of makeVideoFormatDescription: a plain error carrying the media status, compared by value.
class ConfigurationError : public std::exception {
  public:
    enum class Case { creatingVideoFormatDescriptionFailed };

    static ConfigurationError creatingVideoFormatDescriptionFailed(OSStatus status) {
        return ConfigurationError(Case::creatingVideoFormatDescriptionFailed, status);
    }

    Case errorCase() const { return case_; }
    OSStatus status() const { return status_; }
    const char* what() const noexcept override { return what_.c_str(); }
    bool operator==(const ConfigurationError& other) const {
        return case_ == other.case_ && status_ == other.status_;
    }

  private:
    ConfigurationError(Case errorCase, OSStatus status);
    Case case_;
    OSStatus status_;
    std::string what_;
};

class Configuration {
  public:
    virtual ~Configuration() = default;

    virtual std::string landingPageAssetName() const = 0;
    virtual std::string landingPageAssetExtension() const = 0;
    virtual std::string name() const = 0;
    virtual std::string manufacturer() const = 0;
    virtual std::string model() const = 0;
    virtual std::string sourceStreamName() const = 0;
    virtual std::string sinkStreamName() const = 0;
    virtual std::int64_t frameRate() const = 0;
    virtual CMVideoDimensions resolution() const = 0;
    virtual SupportedVideoCodec codecType() const = 0;
    virtual platform::UUID deviceUUID() const = 0;
    virtual platform::UUID cameraStreamUUID() const = 0;
    virtual platform::UUID sinkStreamUUID() const = 0;
    virtual std::string logSubsystem() const = 0;
    virtual std::string logCategory() const = 0;
    virtual std::string logMessagePrefix() const = 0;
    virtual LogCollectionMode logCollectionMode() const = 0;

    // A new video format description for the codec and dimensions, without extensions. Throws
    // ConfigurationError carrying the creation's status (0 when it reported success without a description).
    static CMVideoFormatDescriptionRef makeVideoFormatDescription(std::uint32_t codecType,
                                                                  CMVideoDimensions dimensions);
};

}  // namespace CameraExtensionCommon
