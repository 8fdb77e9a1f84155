#include "Common/FileWriter/FileWriter.h"

#include <cerrno>
#include <limits>
#include <utility>

#include "Platform/foundation/PlatformError.h"

namespace {

bool isCocoaError(const platform::PlatformError& error, std::int64_t code) {
    return error.domain() == platform::kNSCocoaErrorDomain && error.code() == code;
}

// Creates the file empty unless something already exists at `path`.
void createFileUnlessItExists(const std::string& path) {
    try {
        logfile::writeEmptyFile(path, false);
    } catch (const platform::PlatformError& error) {
        if (error.code() != platform::kFileWriteFileExistsError) throw;
    }
}

// The errno behind a failure of the file calls: a POSIX code as it is, the two Cocoa codes those calls
// make of ENOENT and EEXIST back as they were.
std::int32_t errnoOf(const platform::PlatformError& error) {
    if (error.domain() == platform::kNSPOSIXErrorDomain) return static_cast<std::int32_t>(error.code());
    if (isCocoaError(error, platform::kFileNoSuchFileError)) return ENOENT;
    if (isCocoaError(error, platform::kFileWriteFileExistsError)) return EEXIST;
    return EIO;
}

}  // namespace

FileWriter::FileWriter(platform::Url url, RotationConfiguration rotationConfiguration, rt::Clock& clock,
                       logfile::LogFileWatch::Notice notice)
    : url_(std::move(url)),
      fileStatistics_(url_),
      rotatedFileNames_(url_, fileStatistics_.path()),
      rotationConfiguration_(rotationConfiguration),
      clock_(&clock),
      watch_(notice) {
    createFileUnlessItExists(fileStatistics_.path());
    fileHandle_ = logfile::AppendingFile(fileStatistics_.path());
}

rt::Task<void> FileWriter::writeLogMessageSeparator() {
    co_await rt::hopTo(executor_);
    writeLogMessageSeparatorNow();
}

rt::Task<void> FileWriter::writeLogMessage(std::string logMessage) {
    co_await rt::hopTo(executor_);
    writeLogMessageNow(logMessage);
}

void FileWriter::writeLogMessageSeparatorNow() {
    writeLogMessageNow(kLogMessageSeparator);
}

void FileWriter::writeLogMessageNow(std::string_view logMessage) {
    writeLogMessageNow({}, logMessage);
}

void FileWriter::writeLogMessageNow(std::string_view head, std::string_view logMessage) {
    line_.clear();
    dateFormatter_.append(clock_->wallNow(), line_);
    line_ += ' ';
    line_ += head;
    line_ += logMessage;
    line_ += '\n';
    append(line_);
}

rt::Task<void> FileWriter::writeString(std::string string) {
    co_await rt::hopTo(executor_);
    append(string);
}

rt::Task<void> FileWriter::writeData(std::vector<std::uint8_t> data) {
    co_await rt::hopTo(executor_);
    append(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

rt::Task<std::vector<platform::Url>> FileWriter::rotatedFiles() {
    co_await rt::hopTo(executor_);
    co_return rotatedFileNames_.list(clock_->wallNow());
}

void FileWriter::append(std::string_view bytes) {
    try {
        recoverIfNeeded();
    } catch (...) {
        // The file at the path cannot be opened again yet, but the one still open (moved away, say)
        // takes the line, so it is not lost. A file waiting to be emptied after a rotation takes none.
        if (pendingRecovery_ == PendingRecovery::reopenExisting && fileHandle_.isOpen())
            fileHandle_.write(bytes);
        throw;
    }
    fileHandle_.write(bytes);
    knownSize_ += static_cast<std::int64_t>(bytes.size());
    // Nothing moved and the limit is not reached: the status call would tell nothing new.
    if (!watch_.mayHaveChanged() && !fileSizeIndicatesRotation(knownSize_)) return;
    knownSize_ = sizeInBytes(watchedStatus(bytes));
    if (fileSizeIndicatesRotation(knownSize_)) rotateFile();
}

// The status after a write, with the watch set again first, so that a change after the look is noticed by
// the next write. A failed look leaves the watch unarmed, so the next write looks again.
struct stat FileWriter::watchedStatus(std::string_view bytes) {
    watch_.arm(fileStatistics_.path(), fileHandle_.descriptor());
    try {
        return statusAfterWrite(bytes);
    } catch (...) {
        watch_.disarm();
        throw;
    }
}

void FileWriter::recoverIfNeeded() {
    switch (pendingRecovery_) {
        case PendingRecovery::none:
            return;
        case PendingRecovery::recreateEmpty:
            recreateWriteFile();
            return;
        case PendingRecovery::reopenExisting:
            reopenWriteFile();
            return;
    }
}

// The status of the file at the path, which is normally the open file. When the file was removed or
// replaced meanwhile, the writer moves over to the file at the path; when it cannot, the status call's
// failure is what the caller gets.
struct stat FileWriter::statusAfterWrite(std::string_view bytes) {
    try {
        const struct stat info = fileStatistics_.info();
        if (fileHandle_.isFile(info)) return info;
    } catch (const FileStatistics::Error& error) {
        if (error.errNo() != ENOENT) throw;
        try {
            reopenAt(bytes);
        } catch (const platform::PlatformError& failure) {
            // Reported as the status failure, with the errno of what made the file fail to open.
            throw FileStatistics::Error::failedWithErrNo(errnoOf(failure));
        }
        return fileStatistics_.info();
    }
    reopenAt(bytes);
    return fileStatistics_.info();
}

// Opens the file at the path in place of the open one, writing `bytesLost` there again when the open
// file had been removed (its bytes went nowhere anyone can read).
void FileWriter::reopenAt(std::string_view bytesLost) {
    const bool lost = fileHandle_.isUnlinked();
    reopenWriteFile();
    if (lost) fileHandle_.write(bytesLost);
}

bool FileWriter::fileSizeIndicatesRotation(std::int64_t bytes) const {
    const double limit = rotationConfiguration_.maximumFileSizeInMebibyte();
    if (!(limit > std::numeric_limits<double>::epsilon())) return false;
    return sizeInMebibyte(bytes) >= limit;
}

void FileWriter::rotateFile() {
    if (rotationConfiguration_.maximumFileCount() < 1) {
        recreateWriteFile();
        return;
    }
    const std::string stamp = rotationStamp(dateFormatter_.string(clock_->wallNow()));
    logfile::copyItem(fileStatistics_.path(), rotatedFileNames_.copyPath(stamp));
    recreateWriteFile();
    // The oldest copy goes when there are more than the maximum: one per rotation, however many are in
    // excess, so after a lowered maximum a person's older logs go one at a time.
    const auto copies = rotatedFileNames_.list(clock_->wallNow());
    if (static_cast<std::int64_t>(copies.size()) > rotationConfiguration_.maximumFileCount())
        logfile::removeItem(copies.front().path());
}

// Replaces the file with an empty one and opens that; the file open until then is closed only once the
// new one is open, so a write in between still has a file. Until this succeeds, every write first tries
// it again.
void FileWriter::recreateWriteFile() {
    pendingRecovery_ = PendingRecovery::recreateEmpty;
    try {
        logfile::removeItem(fileStatistics_.path());
    } catch (const platform::PlatformError& error) {
        if (!isCocoaError(error, platform::kFileNoSuchFileError)) throw;  // already gone is as good
    }
    logfile::writeEmptyFile(fileStatistics_.path(), true);
    logfile::AppendingFile previous =
        std::exchange(fileHandle_, logfile::AppendingFile(fileStatistics_.path()));
    watch_.disarm();
    knownSize_ = 0;
    pendingRecovery_ = PendingRecovery::none;
    previous.close();
}

// Opens the file at the path at its end, making it when missing, in place of the open one. Until this
// succeeds, every write first tries it again.
void FileWriter::reopenWriteFile() {
    pendingRecovery_ = PendingRecovery::reopenExisting;
    createFileUnlessItExists(fileStatistics_.path());
    fileHandle_ = logfile::AppendingFile(fileStatistics_.path());
    watch_.disarm();
    pendingRecovery_ = PendingRecovery::none;
}
