// CameraEndpoint: where camera sockets live and how they are made. A published device is served on the
// Unix socket <runtime folder>/camera/<device identifier>.sock (SOCK_SEQPACKET; folder 0700, socket 0600)
// with a lock file beside it that the serving process holds while it lives, so a socket left by a dead
// camera is replaced and a camera that is not running has no live socket (a host finds it absent).
// Peers are told apart by their credentials (SO_PEERCRED): only processes of the same user are served.
// Threading: plain functions, any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/foundation/PlatformError.h"
#include "Platform/localsocket/FileDescriptor.h"
#include "Platform/localsocket/OwnedSocketName.h"
#include "Platform/localsocket/PeerIdentity.h"

namespace cmiosocket {

using platform::localsocket::FileDescriptor;
using platform::localsocket::PeerCredentials;

// The folder of camera sockets, made private to the user when missing. Throws PlatformError (POSIX) when
// it cannot be made or is not a folder of this user without group or other rights.
std::filesystem::path cameraFolder();

struct Listening {
    FileDescriptor socket;
    platform::localsocket::OwnedSocketName name;  // the device's socket and the lock beside it
    std::filesystem::path path;
};
// Listens (non-blocking) on the socket of the device with this identifier (its upper-case text form); the
// name's lock is <device identifier>.lock. Throws PlatformError: EADDRINUSE when a live camera serves it.
Listening listen(const std::string& deviceID);

// The sockets present in the camera folder (a socket file whose name ends in ".sock"), sorted.
std::vector<std::filesystem::path> presentSockets();
// Connects to a camera socket (the socket is non-blocking afterwards). Throws PlatformError with the
// system's error (ECONNREFUSED for a socket nobody serves; without `wait`, EAGAIN when the camera's queue of
// connections is full instead of waiting for room).
FileDescriptor connect(const std::filesystem::path& socket, bool wait = true);

// Whether a live process holds the lock beside this socket, as a camera does while it serves it (read from
// /proc/locks, so a host never takes the lock itself and can never keep a camera from starting). A socket
// without it is no camera worth waiting for: a look-up does not wait for its welcome.
bool lockHeld(const std::filesystem::path& socket);

// Whether a peer with these credentials may use a camera served by the user `self`.
bool peerAllowed(const PeerCredentials& peer, uid_t self);

}  // namespace cmiosocket
