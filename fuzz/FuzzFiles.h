// FuzzFiles: for the fuzz targets that read files: a private platform root made once per process (every
// per-user folder lands below it, diagnostics are silenced), and writing an input's bytes to a file there.
// Threading: call from the fuzzing thread.
// Lifetime: the root lives as long as the process; its folder is left behind for the run to inspect.
#pragma once

#include <stdlib.h>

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
        std::string folder = (std::filesystem::temp_directory_path() / "vurirev-fuzz-XXXXXX").string();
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
