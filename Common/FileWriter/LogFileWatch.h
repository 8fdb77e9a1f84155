// LogFileWatch: tells the log-file writer, after each write, whether the file at the log's path may have
// stopped being the file it has open, without a status call on the path. It watches, through the kernel's
// file-change notices (inotify), the open file itself (its names removed, replaced or moved: IN_ATTRIB fires
// when a name of the file goes, even while the file is held open), every folder on the way to it, with
// links both kept and resolved (a folder moved or removed, a link also replaced), and the mount table.
// Nothing else can make the path name another file, so while none of these moved, the path still names the
// open file; the writer looks at the path itself only when the watch reports a change or cannot watch. A
// folder's own permissions are not watched (they change what may be reached, not which file the path
// names), nor anything of the other entries in it: a watch of a folder such as /tmp costs nothing for
// what it holds, and other programs' changes there cost the writer nothing.
// The notices are queued by the kernel during the system call that made the change, so a change made
// before a question is asked is in the answer; asking costs no system call with the kernel ring
// (ReadinessRing), one poll otherwise.
// Threading: used by one caller at a time (the writer's executor), from any thread. Lifetime: owns its
// descriptors; the watched file's descriptor must stay open until the next `arm` or `disarm`.
#pragma once

#include <memory>
#include <string>

#include "Common/FileWriter/ReadinessRing.h"

namespace logfile {

class LogFileWatch {
  public:
    // How a change is noticed: by the kernel ring (falling back to a poll when the kernel offers no ring),
    // by a poll of the notice descriptors each write, or not at all (the writer then looks at the path
    // after every write, as it does whenever the watch cannot be set up).
    enum class Notice { kernelRing, pollEachWrite, statusEachWrite };

    explicit LogFileWatch(Notice notice = Notice::kernelRing);
    ~LogFileWatch();
    LogFileWatch(const LogFileWatch&) = delete;
    LogFileWatch& operator=(const LogFileWatch&) = delete;

    // Drops the earlier watches and watches the file open as `descriptor`, meant to be the one at `path`.
    // Every change from the moment this returns is noticed; the caller then makes sure with one status
    // call that the path still names that file. Left unarmed when a watch cannot be set up (a folder on
    // the path missing, the system's limits reached).
    void arm(const std::string& path, int descriptor) noexcept;
    // Forgets the watches: the next question answers that something may have changed.
    void disarm() noexcept;
    // Whether the path may name another file (or none) than the one watched since `arm`; true when
    // unarmed.
    bool mayHaveChanged() const;

  private:
    bool watch(const std::string& path, int descriptor);

    Notice notice_;
    int notices_ = -1;  // the inotify descriptor
    int mounts_ = -1;   // the mount table, ready for POLLPRI when it changes
    std::unique_ptr<ReadinessRing> ring_;
    bool armed_ = false;
};

}  // namespace logfile
