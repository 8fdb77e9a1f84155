// ToolSupport: what the camera tools share: errors said for a person, a stop request by SIGINT or SIGTERM,
// finding the camera (waiting for it to come up, bounded), saying why none was found, and noticing when the
// camera goes down and comes back.
// Threading: describe, find and OutageWatch on the main thread; stopRequested() from any thread.
// Lifetime: plain functions and values; they use the host backend installed for the process.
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

// Why no camera was found, for a person: "the camera is busy ..." when a running camera turned this host
// away because every host it serves holds a started stream, else "no camera is running".
std::string noCamera();

// Says when the camera of `object` goes down and when it is back: check() gives the change since the last
// check (nothing when none).
class OutageWatch {
  public:
    explicit OutageWatch(CMIOObjectID object) : object_(object) {}
    // "the camera went away" or "the camera is back", once per change.
    std::optional<std::string> check();
    // Whether the camera was down at the last check.
    bool down() const { return down_; }

  private:
    CMIOObjectID object_;
    bool down_ = false;
};

}  // namespace ToolSupport
