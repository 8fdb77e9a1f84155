#include "Platform/foundation/PlatformPaths.h"

#include <sys/stat.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>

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

std::filesystem::path withoutTrailingSeparator(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// The folders we make for ourselves below the user's and the system's folders: from these down, every
// folder must be private to the user.
std::vector<std::filesystem::path> ownBaseFolders() {
    return {runtimeFolder(), stateFolder(), configHome() / "vurirev",
            homeSubfolder("XDG_DATA_HOME", "data", ".local/share") / "vurirev"};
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

void requirePrivateFolder(const std::filesystem::path& folder) {
    const auto refuse = [&](int error) {
        throw PlatformError::posix(error, folder.string() + " is not a folder private to this user");
    };
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR) refuse(EACCES);  // a link, or not a folder
        throw PlatformError::posix(error, folder.string());
    }
    struct stat info {};
    const bool examined = ::fstat(descriptor, &info) == 0;
    const int statError = errno;
    bool refused = !examined || info.st_uid != ::getuid();
    if (!refused && (info.st_mode & 07777) != 0700) refused = ::fchmod(descriptor, 0700) != 0;
    ::close(descriptor);
    if (!examined) throw PlatformError::posix(statError, folder.string());
    if (refused) refuse(EACCES);
}

void createPrivateDirectories(const std::filesystem::path& folder) {
    const auto target = withoutTrailingSeparator(folder);
    // Every folder of ours on the way is checked as it is reached, before anything is made in it: from
    // the innermost of our base folders that holds the target (the folders above it are the user's or the
    // system's), else the target alone.
    std::size_t firstChecked = 0;
    for (const auto& candidate : ownBaseFolders()) {
        const auto base = withoutTrailingSeparator(candidate);
        const auto baseLength = static_cast<std::size_t>(std::distance(base.begin(), base.end()));
        if (base.empty() || baseLength <= firstChecked) continue;
        if (std::mismatch(base.begin(), base.end(), target.begin(), target.end()).first == base.end())
            firstChecked = baseLength;
    }
    const auto targetLength = static_cast<std::size_t>(std::distance(target.begin(), target.end()));
    if (firstChecked == 0) firstChecked = targetLength;

    std::filesystem::path current;
    std::size_t length = 0;
    for (const auto& piece : target) {
        current /= piece;
        ++length;
        if (piece.empty() || current == current.root_path()) continue;
        if (::mkdir(current.c_str(), 0700) != 0) {
            const int error = errno;
            struct stat info {};
            if (error != EEXIST || ::stat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                throw PlatformError::posix(error == EEXIST ? ENOTDIR : error, current.string());
        }
        if (length >= firstChecked) requirePrivateFolder(current);
    }
}

}  // namespace platform
