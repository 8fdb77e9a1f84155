// ToolSupport: what the camera tools share: options of the form "--name value" or "--flag", a stop
// request by SIGINT or SIGTERM, and finding the camera (waiting for it to come up, bounded).
// Threading: parse and find on the main thread; stopRequested() from any thread.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "Platform/cmio/CMIOTypes.h"
#include "Platform/foundation/UUID.h"

namespace ToolSupport {

struct Options {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> words;  // what is not an option
    bool has(const std::string& name) const { return flags.contains(name) || values.contains(name); }
    std::string text(const std::string& name, std::string fallback) const;
    double number(const std::string& name, double fallback) const;
};
// `valued`: the options that take a value. Throws std::invalid_argument for a missing value or a number
// that is not one.
Options parse(int argc, char** argv, const std::set<std::string>& valued);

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
