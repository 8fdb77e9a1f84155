#include "Platform/foundation/defaults/DefaultsFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include <nlohmann/json.hpp>

#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/RegularFile.h"
#include "Platform/runtime/Diagnostics.h"

namespace platform {
namespace {

// A file descriptor closed when it goes out of scope.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(count);
    }
    return true;
}

std::string timeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
    return buffer;
}

}  // namespace

struct DefaultsFile::Content {
    ReadStatus status;
    PlistValue::Dictionary dictionary;
    std::string problem;
};

DefaultsFile::DefaultsFile(std::filesystem::path file) : file_(std::move(file)), lockFile_(file_) {
    lockFile_ += ".lock";
}

DefaultsFile::Content DefaultsFile::load() const {
    std::string text;
    if (const int error = readRegularFile(file_, text); error != 0) {
        if (error == ENOENT) return {ReadStatus::missing, {}, {}};
        if (error == EINVAL) return {ReadStatus::failed, {}, "not a regular file"};
        return {ReadStatus::failed, {}, std::strerror(error)};
    }
    try {
        const auto json = nlohmann::json::parse(text);
        if (!json.is_object()) return {ReadStatus::unparsable, {}, "the top level is not a dictionary"};
        auto value = PlistValue::fromJson(json);
        return {ReadStatus::ok, std::move(*value.asDictionary()), {}};
    } catch (const std::exception& error) {
        return {ReadStatus::unparsable, {}, error.what()};
    }
}

void DefaultsFile::moveAside(const std::string& reason) const {
    const std::string base = file_.string() + ".unreadable-" + timeStamp();
    for (int attempt = 0;; ++attempt) {
        const std::string target = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            rt::reportDiagnostic("user defaults: " + file_.string() + " could not be parsed (" + reason +
                                 "); kept as " + target + " and read as empty");
            return;
        }
        if (errno != EEXIST) throw PlatformError::posix(errno, "moving aside " + file_.string());
    }
}

PlistValue::Dictionary DefaultsFile::read() const {
    Content content = load();
    if (content.status != ReadStatus::unparsable) return reported(std::move(content));
    try {
        // Moving aside happens under the lock: the file may have been replaced meanwhile.
        PlistValue::Dictionary current;
        update([&](PlistValue::Dictionary& dictionary) { current = dictionary; });
        return current;
    } catch (const PlatformError& error) {
        rt::reportDiagnostic("user defaults: " + error.description());
        return {};
    }
}

PlistValue::Dictionary DefaultsFile::readLeavingAlone() const {
    return reported(load());
}

PlistValue::Dictionary DefaultsFile::reported(Content content) const {
    if (content.status == ReadStatus::ok) return std::move(content.dictionary);
    if (content.status != ReadStatus::missing)
        rt::reportDiagnostic("user defaults: cannot read " + file_.string() + ": " + content.problem);
    return {};
}

void DefaultsFile::update(const std::function<void(PlistValue::Dictionary&)>& change) const {
    createPrivateDirectories(file_.parent_path());
    FileDescriptor lock(::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.get() < 0) throw PlatformError::posix(errno, lockFile_.string());
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) throw PlatformError::posix(errno, "locking " + lockFile_.string());
    }
    removeDeadScratchFiles();
    Content content = load();
    if (content.status == ReadStatus::failed) {
        throw PlatformError::posix(EIO, "reading " + file_.string() + ": " + content.problem);
    }
    if (content.status == ReadStatus::unparsable) moveAside(content.problem);
    PlistValue::Dictionary dictionary = std::move(content.dictionary);
    const PlistValue::Dictionary before = dictionary;
    change(dictionary);
    if (dictionary != before || content.status == ReadStatus::unparsable) replace(dictionary);
}  // the lock is released when its descriptor closes

std::string DefaultsFile::scratchFilePrefix() const {
    return "." + file_.filename().string() + ".~scratch-";
}

std::string DefaultsFile::scratchFileTemplate() const {
    return (file_.parent_path() / scratchFilePrefix()).string() + std::string(kScratchSuffixLength, 'X');
}

bool DefaultsFile::isScratchFileName(const std::string& name) const {
    const std::string prefix = scratchFilePrefix();
    if (name.size() != prefix.size() + kScratchSuffixLength || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

void DefaultsFile::removeDeadScratchFiles() const {
    // Called under the lock: every writer makes its scratch file under it, so one found now belongs to a
    // writer that ended (killed) between making it and renaming it. Its writer's flock is the proof: a
    // scratch file still held (say by a writer that found another lock file) is left alone.
    std::error_code error;
    for (std::filesystem::directory_iterator it(file_.parent_path(), error), end; !error && it != end;
         it.increment(error)) {
        if (!isScratchFileName(it->path().filename().string())) continue;
        FileDescriptor scratch(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        struct stat named {};
        if (scratch.get() < 0 || ::fstat(scratch.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
            ::flock(scratch.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        // Still the file that was opened (no swap in between): only then is the name removed.
        if (::lstat(it->path().c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
            named.st_dev == opened.st_dev)
            ::unlink(it->path().c_str());
    }
}

void DefaultsFile::replace(const PlistValue::Dictionary& dictionary) const {
    std::string text;
    try {
        text = PlistValue(dictionary).toJson().dump();
    } catch (const nlohmann::json::exception& error) {
        throw PlatformError(
            kNSCocoaErrorDomain, kFileWriteUnknownError,
            {{kNSDebugDescriptionErrorKey, std::string("encoding ") + file_.string() + ": " + error.what()}});
    }
    std::string pattern = scratchFileTemplate();
    FileDescriptor temporary(::mkostemp(pattern.data(), O_CLOEXEC));  // created 0600
    if (temporary.get() < 0) throw PlatformError::posix(errno, "creating a file beside " + file_.string());
    // Held until the scratch file has taken the file's name: no other writer removes it meanwhile.
    if (::flock(temporary.get(), LOCK_EX | LOCK_NB) != 0 || !writeAll(temporary.get(), text) ||
        ::fsync(temporary.get()) != 0) {
        const int error = errno;
        ::unlink(pattern.c_str());
        throw PlatformError::posix(error, "writing " + file_.string());
    }
    if (::rename(pattern.c_str(), file_.c_str()) != 0) {
        const int error = errno;
        ::unlink(pattern.c_str());
        throw PlatformError::posix(error, "replacing " + file_.string());
    }
    FileDescriptor folder(::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
}

}  // namespace platform
