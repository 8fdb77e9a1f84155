#include "Platform/foundation/process/InstanceLock.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/localsocket/FileDescriptor.h"

namespace platform {

namespace {

using localsocket::FileDescriptor;

// How long a take waits for another take in the same folder; each holds the folder for a few system calls.
constexpr auto kFolderWait = std::chrono::seconds(5);

pid_t readHolder(int fd) {
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return pid > 0 && pid < (1L << 22) ? static_cast<pid_t>(pid) : 0;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// flock with `operation` | LOCK_NB, retried on EINTR; 0 or the error number.
int tryLock(int fd, int operation) {
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Takes the folder's own lock, waiting at most kFolderWait for another take to finish with it.
void lockFolder(int folder, const std::filesystem::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + kFolderWait;
    for (;;) {
        const int error = tryLock(folder, LOCK_EX);
        if (error == 0) return;
        if (error != EWOULDBLOCK) throw PlatformError::posix(error, "locking " + path.string());
        if (std::chrono::steady_clock::now() > deadline)
            throw PlatformError::posix(ETIMEDOUT, "locking " + path.string());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Scratch lock files of earlier takes: "." + the lock file's name + "." + mkostemp's six letters or digits.
bool isScratchName(const std::string& name, const std::string& prefix) {
    return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Called under the folder's lock: a take makes and renames (or removes) its scratch file under it, so one
// found now was left by a taker that ended in between.
void removeLeftScratchFiles(const std::filesystem::path& folder, const std::string& prefix) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (isScratchName(it->path().filename().string(), prefix) &&
            it->symlink_status(error).type() == std::filesystem::file_type::regular)
            ::unlink(it->path().c_str());
    }
}

}  // namespace

std::optional<InstanceLock> InstanceLock::take(const std::string& name, pid_t* holder) {
    const auto path = runtimeFolder() / (name + ".lock");
    const auto folderPath = path.parent_path();
    createPrivateDirectories(folderPath);
    FileDescriptor folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) throw PlatformError::posix(errno, folderPath.string());
    // Every take in the folder happens under the folder's lock, so whoever looks at a lock file sees either
    // one that nobody holds (its holder ended) or one held by the process it names.
    lockFolder(folder.get(), folderPath);

    // Our own lock file is complete and locked before it takes the name.
    const std::string scratchPrefix = "." + path.filename().string() + ".";
    removeLeftScratchFiles(folderPath, scratchPrefix);
    std::string scratch = (folderPath / (scratchPrefix + "XXXXXX")).string();
    FileDescriptor own(::mkostemp(scratch.data(), O_CLOEXEC));  // created 0600
    if (!own) throw PlatformError::posix(errno, "creating a file beside " + path.string());
    const auto giveUp = [&](int error, const std::string& context) {
        ::unlink(scratch.c_str());
        return PlatformError::posix(error, context);
    };
    if (!writeAll(own.get(), std::to_string(::getpid()) + "\n")) throw giveUp(errno, "writing " + scratch);
    if (const int error = tryLock(own.get(), LOCK_EX); error != 0) throw giveUp(error, "locking " + scratch);

    FileDescriptor current(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!current && errno != ENOENT) throw giveUp(errno, path.string());
    if (current) {
        if (const int error = tryLock(current.get(), LOCK_EX); error != 0) {
            if (error != EWOULDBLOCK) throw giveUp(error, path.string());
            if (holder) *holder = readHolder(current.get());
            ::unlink(scratch.c_str());
            return std::nullopt;
        }
    }
    // No lock file, or one whose holder ended: ours replaces it.
    if (::rename(scratch.c_str(), path.c_str()) != 0) throw giveUp(errno, "replacing " + path.string());
    return InstanceLock(own.release());
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
