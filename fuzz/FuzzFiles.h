// FuzzFiles: for the fuzz targets that read files: a private platform root made once per process (every
// per-user folder lands below it, diagnostics are silenced), and writing an input's bytes to a file there.
// The root is made in memory (/dev/shm) where the machine has it, so the files an execution writes, and
// the flushes to disk the code asks for, cost no disk time.
// Threading: call from the fuzzing thread.
// Lifetime: the root lives as long as the process; its folder is left behind for the run to inspect.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "Platform/foundation/PlatformPaths.h"
#include "Platform/runtime/Diagnostics.h"
#include "fuzz/FuzzSupport.h"

namespace fuzzing {

inline const std::filesystem::path& privateRoot() {
    static const std::filesystem::path path = [] {
        std::error_code error;
        const std::filesystem::path memory = "/dev/shm";
        const auto parent =
            ::access(memory.c_str(), W_OK | X_OK) == 0 && std::filesystem::is_directory(memory, error)
                ? memory
                : std::filesystem::temp_directory_path();
        std::string folder = (parent / "vurirev-fuzz-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) fail("a temporary folder");
        ::setenv(platform::kPlatformRootVariable, folder.c_str(), 1);
        rt::setDiagnosticsSink([](const std::string&) {});
        return std::filesystem::path(folder);
    }();
    return path;
}

inline void writeFile(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace fuzzing
