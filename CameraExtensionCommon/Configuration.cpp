#include "CameraExtensionCommon/Configuration.h"

namespace CameraExtensionCommon {

ConfigurationError::ConfigurationError(Case errorCase, OSStatus status)
    : case_(errorCase),
      status_(status),
      what_("creatingVideoFormatDescriptionFailed(status: " + std::to_string(status) + ")") {}

CMVideoFormatDescriptionRef Configuration::makeVideoFormatDescription(std::uint32_t codecType,
                                                                      CMVideoDimensions dimensions) {
    CMVideoFormatDescriptionRef description = nullptr;  // a creation that reports success may not write it
    const OSStatus status =
        CMVideoFormatDescriptionCreate(codecType, dimensions.width, dimensions.height, &description);
    if (status != 0) throw ConfigurationError::creatingVideoFormatDescriptionFailed(status);
    if (!description) throw ConfigurationError::creatingVideoFormatDescriptionFailed(0);
    return description;
}

}  // namespace CameraExtensionCommon
