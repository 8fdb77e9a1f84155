#include "CameraExtensionCommon/DeviceIdentity.h"

namespace VirtualCameraExtension {

const platform::UUID& deviceUUID() {
    static const platform::UUID uuid = *platform::UUID::fromString("54E37095-DA8C-4CE4-A5A3-3E8BA152F7BD");
    return uuid;
}

}  // namespace VirtualCameraExtension
