#include "Common/FileWriter/RotatedFileNames.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "Common/FileWriter/LogFileOperations.h"
#include "Common/FileWriter/LogTimestamp.h"
#include "Platform/foundation/PlatformError.h"

namespace {

// Whether `text` has the shape yyyy-MM-dd-HH-mm-ss-SSS: ASCII digits with hyphen-minus between the fields.
bool hasRotationStampShape(std::string_view text) {
    if (text.size() != LogTimestampFormatter::kLength) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16 || i == 19;
        if (separator ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
    }
    return true;
}

// The failure of a status read whose file does not exist (any more).
bool isNoSuchFile(const platform::PlatformError& error) {
    constexpr std::int64_t kFileReadNoSuchFileError = 260;
    if (error.domain() == platform::kNSPOSIXErrorDomain) return error.code() == ENOENT;
    return error.domain() == platform::kNSCocoaErrorDomain &&
           (error.code() == kFileReadNoSuchFileError || error.code() == platform::kFileNoSuchFileError);
}

}  // namespace

RotatedFileNames::RotatedFileNames(const platform::Url& url, const std::string& path,
                                   CreationDateReader creationDate)
    : folder_(path.substr(0, path.rfind('/') + 1)),
      extension_(url.pathExtension()),
      creationDate_(std::move(creationDate)) {
    const std::string name = path.substr(folder_.size());
    stem_ = extension_.empty() ? name : name.substr(0, name.size() - extension_.size() - 1);
}

std::string RotatedFileNames::copyPath(const std::string& stamp) const {
    return folder_ + stem_ + "." + stamp + (extension_.empty() ? "" : "." + extension_);
}

// The stem literally, ".", the stamp's shape, and "." with the extension literally when there is one.
bool RotatedFileNames::isCopyName(std::string_view name) const {
    const std::size_t suffix = extension_.empty() ? 0 : extension_.size() + 1;
    if (name.size() != stem_.size() + 1 + LogTimestampFormatter::kLength + suffix) return false;
    if (name.substr(0, stem_.size()) != stem_ || name[stem_.size()] != '.') return false;
    if (!hasRotationStampShape(name.substr(stem_.size() + 1, LogTimestampFormatter::kLength))) return false;
    return suffix == 0 ||
           (name[name.size() - suffix] == '.' && name.substr(name.size() - extension_.size()) == extension_);
}

std::vector<platform::Url> RotatedFileNames::list(rt::WallTime now) const {
    struct Copy {
        platform::Url url;
        rt::WallTime created;
        rt::WallTime stamped;  // the time in the name
    };
    std::vector<Copy> copies;
    for (const std::string& name : logfile::regularFiles(folder_)) {
        if (!isCopyName(name)) continue;
        auto url = platform::Url::fileUrl(folder_ + name);
        std::optional<rt::WallTime> created;
        try {
            created = creationDate_(url);
        } catch (const platform::PlatformError& error) {
            if (isNoSuchFile(error)) continue;  // removed since the folder was read
            throw;
        }
        const auto stamp = std::string_view(name).substr(stem_.size() + 1, LogTimestampFormatter::kLength);
        const rt::WallTime stamped = timeOfRotationStamp(stamp).value_or(now);
        copies.push_back({std::move(url), created.value_or(stamped), stamped});
    }
    // Where the file system records no creation date (common on Linux), or records the same coarse one for
    // copies made close together, the time in the name tells which is older.
    std::stable_sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
        return a.created != b.created ? a.created < b.created : a.stamped < b.stamped;
    });
    std::vector<platform::Url> urls;
    urls.reserve(copies.size());
    for (auto& copy : copies) urls.push_back(std::move(copy.url));
    return urls;
}
