// FileStatistics: reads the file-status record of one file (the writer's size check). The path is the
// percent-decoded path of a file URL, fixed at construction. Also the size accessors on the record.
// FileStatistics::Error is a plain error (no domain or message), thrown and compared by case.
// Threading: no mutable state; safe from any thread.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Platform/foundation/url/Url.h"

class FileStatistics {
  public:
    class Error : public std::exception {
      public:
        enum class Case { failedWithErrNo, notAFileURL };

        // A status call failed with `errNo`.
        static Error failedWithErrNo(std::int32_t errNo) { return Error(Case::failedWithErrNo, errNo); }
        static Error notAFileURL() { return Error(Case::notAFileURL, 0); }

        Case errorCase() const { return case_; }
        // The carried errno of failedWithErrNo; 0 for notAFileURL.
        std::int32_t errNo() const { return errNo_; }
        const char* what() const noexcept override { return what_.c_str(); }
        bool operator==(const Error& other) const { return case_ == other.case_ && errNo_ == other.errNo_; }

      private:
        Error(Case errorCase, std::int32_t errNo);

        Case case_;
        std::int32_t errNo_;
        std::string what_;
    };

    // Throws Error::notAFileURL when `url` is no file URL or its path has no UTF-8 form (or holds a NUL).
    explicit FileStatistics(const platform::Url& url);

    // The status record of the file; throws Error::failedWithErrNo with errno when the call fails.
    struct stat info() const;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Sizes from a file-status record; a size of 0 or less gives 0.
std::int64_t sizeInBytes(const struct stat& info);
double sizeInKibibyte(const struct stat& info);
double sizeInMebibyte(const struct stat& info);
double sizeInMebibyte(std::int64_t bytes);
