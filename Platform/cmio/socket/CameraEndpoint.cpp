/*
 * Maps a device identifier to a Unix socket in a per-user folder, and finds, opens and checks such
 * sockets from the host's side. A camera calls listen(), which checks the identifier and the
 * folder before it binds; a host lists candidates with presentSockets(), can ask lockHeld() about
 * one, and calls connect(). No state is kept between calls: the functions share only the folder
 * layout and the pairing of .sock with .lock names.
 */
#include "Platform/cmio/socket/CameraEndpoint.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/localsocket/SocketBinding.h"

namespace cmiosocket {
namespace {

using platform::PlatformError;

// The identifier becomes a file name, so neither '/' nor '.' passes: "AB-1" is accepted, "../x" is
// not, and the path stays inside the camera folder.
bool validDeviceID(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

}  // namespace

std::filesystem::path cameraFolder() {
    const auto runtime = platform::runtimeFolder();
    const auto folder = runtime / "camera";
    platform::createPrivateDirectories(folder);
    // Both levels are checked, since write access to the parent would be enough to swap the camera
    // folder.
    for (const auto& each : {runtime, folder}) platform::localsocket::requirePrivateFolder(each);
    return folder;
}

Listening listen(const std::string& deviceID) {
    if (!validDeviceID(deviceID)) throw PlatformError::posix(EINVAL, "not a device identifier: " + deviceID);
    const auto folder = cameraFolder();
    platform::localsocket::BindOptions options;
    options.type = SOCK_SEQPACKET;
    auto owned = platform::localsocket::OwnedSocketName::listen(
        folder / (deviceID + ".sock"), folder / (deviceID + ".lock"), options, "the camera " + deviceID);
    Listening result;
    result.socket = FileDescriptor(owned.socket.release());
    result.path = owned.name.socketPath();
    result.name = std::move(owned.name);
    return result;
}

std::vector<std::filesystem::path> presentSockets() {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    const auto folder = platform::runtimeFolder() / "camera";
    // The error_code forms do not throw: a missing folder gives an empty list, and a failure
    // midway keeps what was found so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const auto& path = it->path();
        if (path.extension() != ".sock") continue;
        struct stat info {};
        // lstat does not follow links, so a symbolic link named like a socket is left out.
        if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    return found;
}

FileDescriptor connect(const std::filesystem::path& socket, bool wait) {
    FileDescriptor fd(platform::localsocket::connectLocalSocket(socket, SOCK_SEQPACKET, !wait).release());
    const int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    return fd;
}

bool lockHeld(const std::filesystem::path& socket) {
    auto lockPath = socket;
    lockPath.replace_extension(".lock");
    struct stat info {};
    if (::lstat(lockPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // Lines such as "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF": the lock's device (hex major:minor)
    // and inode.
    char where[64];
    // The spaces at both ends make the match whole: inode 567 on device 08:01 gives " 08:01:567 ",
    // which is not found in a line holding 08:01:5678.
    std::snprintf(where, sizeof where, " %02x:%02x:%llu ", ::major(info.st_dev), ::minor(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    std::ifstream locks("/proc/locks");
    if (!locks) return true;  // cannot tell: wait as for a camera
    for (std::string line; std::getline(locks, line);) {
        if (line.find("FLOCK") != std::string::npos && (line + " ").find(where) != std::string::npos)
            return true;
    }
    return false;
}

bool peerAllowed(const PeerCredentials& peer, uid_t self) {
    return peer.uid == self && peer.pid > 0;
}

}  // namespace cmiosocket
