// PeerIdentity: who a peer of a local socket is. Credentials read at connect time (SO_PEERCRED) name the
// process that called connect; a process that connects can hand its socket to another (fork, then exec) and
// a pid can be reused. So a peer's identity is taken from the kernel's stamp on the message it wrote
// (SCM_CREDENTIALS) together with a pidfd of that very process (SCM_PIDFD where the kernel gives one, else
// pidfd_open on the stamped pid at once): checks through the pidfd hold the writer, or fail.
// What the checks tell is which program of this user wrote, in which namespaces: they keep other programs
// out, but they are no boundary against code of the same user (code loaded into an allowed program, e.g.
// with LD_PRELOAD, passes them).
// Threading: a value; its const members may be used from any thread.
// Lifetime: owns its pidfd (closed with it).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "Platform/localsocket/FileDescriptor.h"

namespace platform::localsocket {

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

class PeerIdentity {
  public:
    PeerIdentity(PeerCredentials credentials, FileDescriptor pidfd)
        : credentials_(credentials), pidfd_(std::move(pidfd)) {}

    const PeerCredentials& credentials() const { return credentials_; }
    pid_t pid() const { return credentials_.pid; }
    uid_t uid() const { return credentials_.uid; }
    // The pidfd of the writing process (-1 when none could be had: the writer was already gone).
    int pidfd() const { return pidfd_.get(); }

    // Whether the writing process still runs (its pidfd still names a live process).
    bool alive() const;
    // The executable the writing process runs now (/proc/<pid>/exe), read and then confirmed through the
    // pidfd, so a pid that was reused meanwhile gives nothing. Absent when it cannot be known.
    std::optional<std::filesystem::path> executable() const;
    // Whether the writing process lives in this process's pid and user namespaces (/proc/<pid>/ns/pid and
    // ns/user against this process's), confirmed through the pidfd like executable(). False when it cannot
    // be known. A process with a user and pid namespace of its own may stamp a message with the pid of any
    // process in it, so a writer from another namespace cannot be taken for the process its stamp names.
    bool sharesNamespacesWithThisProcess() const;

  private:
    PeerCredentials credentials_;
    FileDescriptor pidfd_;
};

// The credentials of a connected socket's peer as of connect time (SO_PEERCRED). Throws PlatformError.
PeerCredentials connectCredentials(int socket);
// A pidfd of `pid` (pidfd_open), or an empty descriptor when the process is gone.
FileDescriptor openPidfd(pid_t pid);

}  // namespace platform::localsocket
