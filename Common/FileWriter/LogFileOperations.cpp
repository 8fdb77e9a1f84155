#include "Common/FileWriter/LogFileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "Platform/foundation/PlatformError.h"

namespace logfile {

namespace {

[[noreturn]] void throwFileError(int errnoValue, const std::string& path) {
    using namespace platform;
    if (errnoValue == EEXIST || errnoValue == ENOENT) {
        const std::int64_t code = errnoValue == EEXIST ? kFileWriteFileExistsError : kFileNoSuchFileError;
        throw PlatformError(
            kNSCocoaErrorDomain, code,
            {{"NSFilePath", path}, {"NSUnderlyingError", PlatformError::posix(errnoValue).description()}});
    }
    throw PlatformError::posix(errnoValue, path);
}

int openOrThrow(const std::string& path, int flags, mode_t mode = 0600) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) throwFileError(errno, path);
    return descriptor;
}

struct Descriptor {
    int value;
    ~Descriptor() {
        if (value >= 0) ::close(value);
    }
};

}  // namespace

AppendingFile::AppendingFile(const std::string& path) : descriptor_(openOrThrow(path, O_WRONLY | O_APPEND)) {
    struct stat info {};
    if (::fstat(descriptor_, &info) != 0) {
        const int error = errno;
        ::close(std::exchange(descriptor_, -1));
        throwFileError(error, path);
    }
    // A log file left readable by others (made by an earlier version) is made the user's alone.
    if (S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) ::fchmod(descriptor_, info.st_mode & 0700);
    device_ = info.st_dev;
    inode_ = info.st_ino;
}

AppendingFile::~AppendingFile() {
    if (descriptor_ >= 0) ::close(descriptor_);  // a failure on the way out is of no use to anyone
}

AppendingFile::AppendingFile(AppendingFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), device_(other.device_), inode_(other.inode_) {}

AppendingFile& AppendingFile::operator=(AppendingFile&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

void AppendingFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw platform::PlatformError::posix(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void AppendingFile::close() {
    if (descriptor_ < 0) return;
    // The descriptor is released whatever close() reports; only the report is passed on.
    if (::close(std::exchange(descriptor_, -1)) != 0 && errno != EINTR)
        throw platform::PlatformError::posix(errno);
}

bool AppendingFile::isUnlinked() const {
    struct stat info {};
    return descriptor_ >= 0 && ::fstat(descriptor_, &info) == 0 && info.st_nlink == 0;
}

void writeEmptyFile(const std::string& path, bool overwrite) {
    Descriptor file{openOrThrow(path, O_WRONLY | O_CREAT | (overwrite ? O_TRUNC : O_EXCL))};
}

void removeItem(const std::string& path) {
    if (::unlink(path.c_str()) != 0) throwFileError(errno, path);
}

void copyItem(const std::string& from, const std::string& to) {
    Descriptor source{openOrThrow(from, O_RDONLY)};
    struct stat info {};
    if (::fstat(source.value, &info) != 0) throwFileError(errno, from);
    Descriptor destination{openOrThrow(to, O_WRONLY | O_CREAT | O_EXCL, info.st_mode & 0700)};
    const auto fail = [&](int errnoValue) {
        ::unlink(to.c_str());
        throwFileError(errnoValue, to);
    };
    for (;;) {
        const ssize_t copied = ::sendfile(destination.value, source.value, nullptr, 1 << 20);
        if (copied == 0) break;
        if (copied < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
    }
    if (::close(std::exchange(destination.value, -1)) != 0 && errno != EINTR) fail(errno);
}

std::vector<std::string> regularFiles(const std::string& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), ::closedir);
    if (!directory) throwFileError(errno, folder);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (!entry) {
            if (errno != 0) throwFileError(errno, folder);
            return names;
        }
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {  // file systems that leave the kind to a status call
            struct stat info {};
            if (::fstatat(::dirfd(directory.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // removed meanwhile
                throwFileError(errno, folder + "/" + entry->d_name);
            }
            regular = S_ISREG(info.st_mode);
        }
        if (regular) names.emplace_back(name);
    }
}

}  // namespace logfile
