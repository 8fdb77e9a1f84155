// RotatedFileNames: where the rotated copies of one log file lie and what they are called. A copy lies in
// the file's folder and is named stem + "." + rotation stamp + "." + extension ("desktop-log.txt" gives
// "desktop-log.2026-01-01-00-00-00-000.txt"); a file without an extension gets stem + "." + stamp, and
// only regular files with names of exactly that shape count as its copies (a hidden file's copies are
// hidden too and count as well). Listing returns the copies oldest first: by
// creation date where the file system records one, otherwise (and between equal dates) by the time in
// the name.
// Threading: immutable after construction; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/foundation/url/Url.h"

class RotatedFileNames {
  public:
    // Reads a file's creation date: absent when the file system records none; throws on failure.
    using CreationDateReader = std::function<std::optional<rt::WallTime>(const platform::Url&)>;

    // `path`: the log file's decoded path; `url`: its file URL.
    RotatedFileNames(const platform::Url& url, const std::string& path,
                     CreationDateReader creationDate = platform::fileCreationDate);

    // The path of the copy made at `stamp` (yyyy-MM-dd-HH-mm-ss-SSS).
    std::string copyPath(const std::string& stamp) const;

    // Whether the whole `name` has the shape of a copy's name.
    bool isCopyName(std::string_view name) const;

    // The copies beside the file, oldest first; a copy with neither a creation date nor a valid time in
    // its name counts as made `now`, and one removed while the folder is read is left out. Throws
    // PlatformError when the folder cannot be listed or a copy's creation date cannot be read.
    std::vector<platform::Url> list(rt::WallTime now) const;

  private:
    std::string folder_;  // ends in "/"
    std::string stem_;
    std::string extension_;  // empty: the file has none
    CreationDateReader creationDate_;
};
