// ToolSupport: what the camera tools share: errors said for a person, a stop request by SIGINT or SIGTERM,
// and finding the camera (waiting for it to come up, bounded).
// Threading: describe and find on the main thread; stopRequested() from any thread.
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "Platform/cmio/CMIOTypes.h"
#include "Platform/foundation/UUID.h"

namespace ToolSupport {

// The error's one line for a person; a connector's platform status shows as its four characters ('stop')
// where it has them, in place of its number.
std::string describe(const std::exception& error);

// Installs SIGINT and SIGTERM handlers that ask the tool to stop.
void handleStopSignals();
bool stopRequested();

// The camera device with this identity and its stream named `streamName`; waits up to `wait` for the
// camera to appear.
struct Camera {
    CMIODeviceID device = 0;
    CMIOStreamID stream = 0;
};
std::optional<Camera> findCamera(const platform::UUID& deviceUUID, const std::string& streamName,
                                 std::chrono::milliseconds wait);

}  // namespace ToolSupport
