#include "Platform/foundation/PlatformPaths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include <unistd.h>

#include "Platform/foundation/PlatformError.h"

namespace platform {
namespace {

std::filesystem::path environmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    return value;
}

std::filesystem::path configHome() {
    if (auto root = environmentPath(kPlatformRootVariable); !root.empty()) return root / "config";
    if (auto xdg = environmentPath("XDG_CONFIG_HOME"); xdg.is_absolute()) return xdg;
    if (auto home = environmentPath("HOME"); !home.empty()) return home / ".config";
    return std::filesystem::path("/tmp") / ("vurirev-config-" + std::to_string(::getuid()));
}

std::filesystem::path homeSubfolder(const char* xdgVariable, const char* rootName, const char* homeRelative) {
    if (auto root = environmentPath(kPlatformRootVariable); !root.empty()) return root / rootName;
    if (auto xdg = environmentPath(xdgVariable); xdg.is_absolute()) return xdg;
    if (auto home = environmentPath("HOME"); !home.empty()) return home / homeRelative;
    return std::filesystem::path("/tmp") /
           ("vurirev-" + std::string(rootName) + "-" + std::to_string(::getuid()));
}

}  // namespace

std::filesystem::path stateFolder() {
    return homeSubfolder("XDG_STATE_HOME", "state", ".local/state") / "vurirev";
}

std::vector<std::filesystem::path> userLibraryFolders() {
    return {homeSubfolder("XDG_DATA_HOME", "data", ".local/share") / "vurirev" / "Library"};
}

std::vector<std::filesystem::path> userApplicationSupportFolders() {
    const auto library = userLibraryFolders().front();
    const char* container = std::getenv(kSandboxContainerVariable);
    if (container == nullptr) return {library / "Application Support"};
    const std::string name = container;
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
    return {library / "Containers" / name / "Data" / "Library" / "Application Support"};
}

std::filesystem::path userDefaultsFolder() {
    return configHome() / "vurirev" / "Preferences";
}

std::filesystem::path temporaryFolder() {
    if (auto root = environmentPath(kPlatformRootVariable); !root.empty()) return root / "tmp";
    if (auto tmp = environmentPath("TMPDIR"); tmp.is_absolute()) return tmp;
    return "/tmp";
}

std::filesystem::path runtimeFolder() {
    if (auto root = environmentPath(kPlatformRootVariable); !root.empty()) return root / "run";
    if (auto xdg = environmentPath("XDG_RUNTIME_DIR"); xdg.is_absolute()) return xdg / "vurirev";
    return temporaryFolder() / ("vurirev-run-" + std::to_string(::getuid()));
}

void createPrivateDirectories(const std::filesystem::path& folder) {
    std::filesystem::path current;
    for (const auto& piece : folder.lexically_normal()) {
        current /= piece;
        if (piece.empty() || current == current.root_path()) continue;
        if (::mkdir(current.c_str(), 0700) == 0) continue;
        const int error = errno;
        struct stat info {};
        if (error == EEXIST && ::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        throw PlatformError::posix(error == EEXIST ? ENOTDIR : error, current.string());
    }
}

}  // namespace platform
