// The format values the extension derives from any configuration: its video format description, its frame
// duration (one frame at the frame rate) and the one stream format both streams offer.
// Threading: the values may be made on any thread.
#pragma once

#include "CameraExtensionCommon/CameraConfiguration.h"
#include "Platform/cmio/extension/ExtensionTypes.h"

namespace CameraFormat {

// The description of the configuration's codec at its resolution; throws ConfigurationError.
CMVideoFormatDescriptionRef videoDescription(const CameraExtensionCommon::Configuration& configuration);
// Value 1, time scale the frame rate. A frame rate that does not fit a 32-bit time scale ends the process.
CMTime frameDuration(const CameraExtensionCommon::Configuration& configuration);
// videoDescription with minimum and maximum frame duration both frameDuration; throws ConfigurationError.
CMIOExtensionStreamFormat videoStreamFormat(const CameraExtensionCommon::Configuration& configuration);

}  // namespace CameraFormat
