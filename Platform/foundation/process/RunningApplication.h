// RunningApplication: what the workspace knows of a running process, in the manner of the platform's
// running-application records, read from /proc: its process identifier, the executable's URL, the URL of
// the bundle it runs from (X for an executable at X/Contents/MacOS/<file>; absent otherwise) and a
// localized name (the bundle's "CFBundleDisplayName" or "CFBundleName", else the bundle folder's name
// without extension, else the executable's file name).
// runningApplications() lists every process whose executable can be read (at most 65,536).
// Threading: plain values; the functions may run on any thread and cache nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/foundation/url/Url.h"

namespace platform {

struct RunningApplication {
    std::int32_t processIdentifier = 0;
    std::optional<Url> executableURL;
    std::optional<Url> bundleURL;
    std::optional<std::string> localizedName;

    // The record of a running process; absent when it does not exist or its executable cannot be read.
    static std::optional<RunningApplication> forProcess(std::int32_t pid);
};

namespace Workspace {
std::vector<RunningApplication> runningApplications();
}  // namespace Workspace

}  // namespace platform
