#include "Common/FileWriter/LogFileWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace logfile {

namespace {

// What can take a folder on the way from its place: moved, or removed. Nothing can be renamed over it, as it
// is not empty (it holds the next step). No event that could also come from an entry inside it (IN_ATTRIB
// above all): asking for one makes the kernel mark every entry it has cached in that folder, which in a
// folder such as /tmp can be hundreds of thousands of names, and reports every other program's changes there.
constexpr std::uint32_t kFolderEvents = IN_MOVE_SELF | IN_DELETE_SELF;
// What can take a link on the way from its place: also its name removed or replaced (IN_ATTRIB, as its link
// count changes; a link has no entries).
constexpr std::uint32_t kLinkEvents = kFolderEvents | IN_ATTRIB;
// What can take the open file from its name: any name of it removed or replaced (IN_ATTRIB, as its link
// count changes), the file moved or gone.
constexpr std::uint32_t kFileEvents = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

void closeDescriptor(int& descriptor) {
    if (descriptor >= 0) ::close(std::exchange(descriptor, -1));
}

// "/", "/a", "/a/b" for "/a/b" (the folders an absolute path passes through, the last one included).
std::vector<std::string> folderChain(const std::string& folder) {
    std::vector<std::string> chain{"/"};
    for (std::size_t end = folder.find('/', 1); !folder.empty(); end = folder.find('/', end + 1)) {
        const std::string prefix = folder.substr(0, end);
        if (prefix.size() > 1 && prefix != chain.back()) chain.push_back(prefix);
        if (end == std::string::npos) break;
    }
    return chain;
}

}  // namespace

LogFileWatch::LogFileWatch(Notice notice) : notice_(notice) {}

LogFileWatch::~LogFileWatch() {
    disarm();
}

void LogFileWatch::arm(const std::string& path, int descriptor) noexcept {
    disarm();
    if (notice_ == Notice::statusEachWrite) return;
    try {
        armed_ = watch(path, descriptor);
    } catch (...) {  // out of memory: the writer looks at the path itself
        armed_ = false;
    }
    if (!armed_) disarm();
}

bool LogFileWatch::watch(const std::string& path, int descriptor) {
    notices_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notices_ < 0) {
        // The system's limits: the writer goes back to a status call each write rather than trying again.
        if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOSYS)
            notice_ = Notice::statusEachWrite;
        return false;
    }
    // The open file itself, reached through its descriptor: the path may already name another one.
    const std::string openFile = "/proc/self/fd/" + std::to_string(descriptor);
    if (::inotify_add_watch(notices_, openFile.c_str(), kFileEvents) < 0) return false;
    const std::size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos) return false;
    const std::string folder = path.substr(0, slash);
    // Each folder on the path as written (a link there watched as the link), then as resolved.
    // A step found to be a link is watched again for a link's events: what the first watch holds was
    // replaced if that is another entry, which the first watch reports.
    for (const std::string& step : folderChain(folder)) {
        if (::inotify_add_watch(notices_, step.c_str(), kFolderEvents | IN_DONT_FOLLOW) < 0) return false;
        struct stat status {};
        if (::lstat(step.c_str(), &status) != 0) return false;
        if (S_ISLNK(status.st_mode) &&
            ::inotify_add_watch(notices_, step.c_str(), kLinkEvents | IN_DONT_FOLLOW) < 0)
            return false;
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(folder.empty() ? "/" : folder.c_str(), nullptr), &std::free);
    if (!resolved) return false;
    for (const std::string& step : folderChain(resolved.get())) {
        if (::inotify_add_watch(notices_, step.c_str(), kFolderEvents) < 0) return false;
    }
    // A file system mounted over a folder on the way changes what the path names without any notice.
    mounts_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mounts_ < 0) return false;
    if (notice_ == Notice::kernelRing) ring_ = ReadinessRing::make({{notices_, POLLIN}, {mounts_, POLLPRI}});
    return true;
}

void LogFileWatch::disarm() noexcept {
    armed_ = false;
    ring_.reset();  // before the descriptors it polls
    closeDescriptor(mounts_);
    closeDescriptor(notices_);
}

bool LogFileWatch::mayHaveChanged() const {
    if (!armed_) return true;
    if (ring_) return ring_->signalled();
    pollfd descriptors[] = {{notices_, POLLIN, 0}, {mounts_, POLLPRI, 0}};
    int ready;
    do {
        ready = ::poll(descriptors, 2, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

}  // namespace logfile
