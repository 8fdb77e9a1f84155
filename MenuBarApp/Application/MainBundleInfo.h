// MainBundleInfo: the agent's reads of its main bundle's information dictionary ("ReleaseConfiguration",
// "CFBundleVersion") and of its command line, in one place so that tests can stand in for both.
// Threading: any thread. The replacement is process-wide, for tests only, installed and removed while no
// other thread reads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/foundation/PropertyList.h"

namespace MainBundleInfo {

// The main bundle's information-dictionary entry `key`, absent without a dictionary or entry.
std::optional<platform::PlistValue> value(const std::string& key);
// The process's command-line arguments, the program's path first.
std::vector<std::string> arguments();

// Replaces the information dictionary (absent: the bundle has none) and the arguments for its lifetime.
class ScopedReplacement {
  public:
    ScopedReplacement(std::optional<platform::PlistValue::Dictionary> infoDictionary,
                      std::vector<std::string> arguments = {"agent"});
    ~ScopedReplacement();
    ScopedReplacement(const ScopedReplacement&) = delete;
    ScopedReplacement& operator=(const ScopedReplacement&) = delete;
};

}  // namespace MainBundleInfo
