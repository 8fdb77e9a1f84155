// PrivatePlatformRoot: a fresh folder (mkdtemp under the temporary folder) that VURIREV_PLATFORM_ROOT names
// while the object lives, so every per-user folder of this process and of the programs it starts lands
// below it; tests, benchmarks and their peers each run in a world of their own.
// Threading: make and destroy it on one thread, while no other thread reads the environment.
// Lifetime: the destructor unsets the variable and removes the folder with everything in it; one at a time
// per process (the variable is process-wide).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Platform/foundation/PlatformPaths.h"

namespace testsupport {

class PrivatePlatformRoot {
  public:
    // `prefix` starts the folder's name ("vurirev-test", "vurirev-bench"), so a folder left by a killed run
    // tells who made it.
    explicit PrivatePlatformRoot(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        ::setenv(platform::kPlatformRootVariable, path_.c_str(), 1);
    }
    ~PrivatePlatformRoot() {
        ::unsetenv(platform::kPlatformRootVariable);
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivatePlatformRoot(const PrivatePlatformRoot&) = delete;
    PrivatePlatformRoot& operator=(const PrivatePlatformRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace testsupport
