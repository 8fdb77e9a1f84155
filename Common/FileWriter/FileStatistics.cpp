#include "Common/FileWriter/FileStatistics.h"

#include <cerrno>

#include "Platform/foundation/url/PercentEncoding.h"

FileStatistics::Error::Error(Case errorCase, std::int32_t errNo)
    : case_(errorCase),
      errNo_(errNo),
      what_(errorCase == Case::notAFileURL
                ? "FileStatistics.Error.notAFileURL"
                : "FileStatistics.Error.failedWithErrNo(" + std::to_string(errNo) + ")") {}

FileStatistics::FileStatistics(const platform::Url& url) {
    if (!url.isFileUrl()) throw Error::notAFileURL();
    auto decoded = platform::removingPercentEncoding(url.percentEncodedPath());
    // A NUL would cut the path short at the status call: such a path names no file of this URL.
    if (!decoded || decoded->empty() || decoded->find('\0') != std::string::npos) throw Error::notAFileURL();
    path_ = std::move(*decoded);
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
    const std::int64_t bytes = sizeInBytes(info);
    return bytes <= 0 ? 0.0 : static_cast<double>(bytes) / 1024.0 / 1024.0;
}
