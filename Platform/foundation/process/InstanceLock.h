// InstanceLock: makes a program the only one of its kind for the user. While it lives it holds an exclusive
// `flock` on <runtime folder>/<name>.lock (folder 0700, file 0600, never followed through a link), and the
// file holds the holder's process id for whoever finds the lock taken. The kernel lets go with the process,
// so a program that ended, crashed or was killed never keeps the next one out.
// A take writes its process id into a file of its own and locks it before renaming it to the name, all
// under the folder's own `flock` (waited on at most a few seconds), so a lock file that anyone finds held
// already names its holder: two programs started at the same moment never see a half-made or stale one.
// Threading: take() from any thread; the lock is a plain owned value.
// Lifetime: held from take() until the value is destroyed (or the process ends).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace platform {

class InstanceLock {
  public:
    // Takes the lock of `name` (a relative path under the runtime folder, e.g. "menubar/agent"). Absent
    // when another process holds it; its process id is then in `holder` (0 when it could not be read).
    // Throws PlatformError when the folder or the file cannot be made, or another take keeps the folder
    // locked for seconds.
    static std::optional<InstanceLock> take(const std::string& name, pid_t* holder = nullptr);

    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    ~InstanceLock();

  private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform
