#include "Common/FileWriter/FileStatistics.h"

#include <cerrno>

FileStatistics::Error::Error(Case errorCase, std::int32_t errNo)
    : case_(errorCase),
      errNo_(errNo),
      what_(errorCase == Case::notAFileURL
                ? "FileStatistics.Error.notAFileURL"
                : "FileStatistics.Error.failedWithErrNo(" + std::to_string(errNo) + ")") {}

FileStatistics::FileStatistics(const platform::Url& url) {
    // A path holding a NUL would be cut short at the status call: such a URL names no file either.
    auto path = url.fileSystemPath();
    if (!path) throw Error::notAFileURL();
    path_ = std::move(*path);
}

struct stat FileStatistics::info() const {
    struct stat record {};
    if (::stat(path_.c_str(), &record) != 0) throw Error::failedWithErrNo(errno);
    return record;
}

std::int64_t sizeInBytes(const struct stat& info) {
    return static_cast<std::int64_t>(info.st_size);
}

double sizeInKibibyte(const struct stat& info) {
    const std::int64_t bytes = sizeInBytes(info);
    return bytes <= 0 ? 0.0 : static_cast<double>(bytes) / 1024.0;
}

double sizeInMebibyte(const struct stat& info) {
    return sizeInMebibyte(sizeInBytes(info));
}

double sizeInMebibyte(std::int64_t bytes) {
    return bytes <= 0 ? 0.0 : static_cast<double>(bytes) / 1024.0 / 1024.0;
}
