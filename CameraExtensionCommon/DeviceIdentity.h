// The virtual camera device's fixed identity. The extension publishes its device under it; the menu-bar
// agent, which is built with this one source of the extension, finds the device by comparing each
// device's unique identifier with its text form.
// Threading: made once, on first use, safely from any thread.
#pragma once

#include "Platform/foundation/UUID.h"

namespace VirtualCameraExtension {

const platform::UUID& deviceUUID();

}  // namespace VirtualCameraExtension
