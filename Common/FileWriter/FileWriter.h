// FileWriter: appends time-stamped lines (or raw text and bytes) to one log file and keeps it small by
// rotation: when a write brings the file to its size limit, the file is copied beside itself under a name
// that carries the time of rotation, emptied, and the oldest copy is removed when there are more copies
// than allowed (one copy per rotation: copies beyond a lowered maximum go one rotation at a time). The folder
// is listed only when a rotation happens. Every failure is thrown to the caller. The writer keeps the size of
// the file from the last status call on its path plus what it wrote since, and makes that status call only
// when the size reaches the limit or its watch (LogFileWatch) reports that the path may name another file
// than the open one: a write costs no other system call while nothing changes. Another process's appends to
// the same file count from the next status call. The writer keeps writing where the file is: when the file
// was removed or replaced under its name while open, the check after the next write opens the file at its
// path again (making it when missing), and a failed re-creation is tried again before the next write; until
// it succeeds, the file still open (moved away, say) takes the lines, and the failure carries the errno of
// what kept the file from being made. Threading: a serialised object. Every operation is a task that runs on
// the writer's own executor, one at a time; a write's size check and rotation end before the next call
// starts. An owner that serialises its calls itself (one at a time, as the jobs of its own serial executor
// run) may instead use the ...Now calls, which do the same at once on the calling thread, and then no task
// operation. The object must outlive the tasks it has handed out.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Common/FileWriter/FileStatistics.h"
#include "Common/FileWriter/LogFileOperations.h"
#include "Common/FileWriter/LogFileWatch.h"
#include "Common/FileWriter/LogTimestamp.h"
#include "Common/FileWriter/RotatedFileNames.h"
#include "Platform/foundation/url/Url.h"
#include "Platform/runtime/Runtime.h"
#include "Platform/runtime/SerialExecutor.h"
#include "Platform/runtime/Task.h"

class FileWriter {
  public:
    class RotationConfiguration {
      public:
        // `maximumFileSizeInMebibyte` not above the double's machine epsilon switches rotation off;
        // `maximumFileCount` below 1 keeps no copy, each rotation only empties the file.
        RotationConfiguration(std::int64_t maximumFileCount, double maximumFileSizeInMebibyte)
            : maximumFileCount_(maximumFileCount), maximumFileSizeInMebibyte_(maximumFileSizeInMebibyte) {}

        // Five copies of 1 MiB.
        static RotationConfiguration defaultConfiguration() { return {5, 1.0}; }

        std::int64_t maximumFileCount() const { return maximumFileCount_; }
        double maximumFileSizeInMebibyte() const { return maximumFileSizeInMebibyte_; }

      private:
        std::int64_t maximumFileCount_;
        double maximumFileSizeInMebibyte_;
    };

    static constexpr std::string_view kLogMessageSeparator = "-------------------------------";

    // Creates the file empty unless it exists (an existing file is appended to) and opens it at its end.
    // Throws FileStatistics::Error::notAFileURL for a URL that names no file, PlatformError otherwise.
    // `notice` chooses how changes of the file at the path are noticed (tests choose the fallbacks).
    explicit FileWriter(
        platform::Url url,
        RotationConfiguration rotationConfiguration = RotationConfiguration::defaultConfiguration(),
        rt::Clock& clock = rt::currentClock(),
        logfile::LogFileWatch::Notice notice = logfile::LogFileWatch::Notice::kernelRing);
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // The separator line, stamped like any message.
    rt::Task<void> writeLogMessageSeparator();
    // One line: "yyyy-MM-dd HH:mm:ss:SSS" (UTC), a blank, the message and a line feed.
    rt::Task<void> writeLogMessage(std::string logMessage);
    // writeLogMessageSeparator and writeLogMessage at once on the calling thread, for an owner that
    // serialises the writer itself; they throw what the tasks throw.
    void writeLogMessageSeparatorNow();
    void writeLogMessageNow(std::string_view logMessage);
    // The line of `head` followed by `logMessage`, made in one piece.
    void writeLogMessageNow(std::string_view head, std::string_view logMessage);
    // The text's bytes exactly: no stamp, no line end.
    rt::Task<void> writeString(std::string string);
    rt::Task<void> writeData(std::vector<std::uint8_t> data);
    // The rotated copies beside the file, oldest first.
    rt::Task<std::vector<platform::Url>> rotatedFiles();

  private:
    // What the next write has to do first, after a failure left the file closed or lost.
    enum class PendingRecovery { none, recreateEmpty, reopenExisting };

    void append(std::string_view bytes);
    void recoverIfNeeded();
    struct stat watchedStatus(std::string_view bytes);
    struct stat statusAfterWrite(std::string_view bytes);
    void reopenAt(std::string_view bytesLost);
    bool fileSizeIndicatesRotation(std::int64_t bytes) const;
    void rotateFile();
    void recreateWriteFile();
    void reopenWriteFile();

    platform::Url url_;
    FileStatistics fileStatistics_;
    RotatedFileNames rotatedFileNames_;
    RotationConfiguration rotationConfiguration_;
    rt::Clock* clock_;
    logfile::AppendingFile fileHandle_;
    logfile::LogFileWatch watch_;  // watches fileHandle_'s file; every new handle leaves it unarmed
    std::int64_t knownSize_ = 0;   // the size from the last status call plus the bytes written since
    LogTimestampFormatter dateFormatter_;
    std::string line_;  // the line being written, kept to reuse its storage
    PendingRecovery pendingRecovery_ = PendingRecovery::none;
    rt::SerialExecutor executor_{"FileWriter"};
};
