#include "Common/FileWriter/RotatedFileNames.h"

#include <algorithm>

#include "Common/FileWriter/LogFileOperations.h"
#include "Common/FileWriter/LogTimestamp.h"

namespace {

std::string escapedForPattern(const std::string& text) {
    static const std::string special = R"(\^$.|?*+()[]{})";
    std::string escaped;
    for (char c : text) {
        if (special.find(c) != std::string::npos) escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace

RotatedFileNames::RotatedFileNames(const platform::Url& url, const std::string& path, CreationDateReader creationDate)
    : folder_(path.substr(0, path.rfind('/') + 1)), extension_(url.pathExtension()), creationDate_(std::move(creationDate)) {
    const std::string name = path.substr(folder_.size());
    stem_ = extension_.empty() ? name : name.substr(0, name.size() - extension_.size() - 1);
    std::string pattern = escapedForPattern(stem_) + R"(\.\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}-\d{3})";
    if (!extension_.empty()) pattern += R"(\.)" + escapedForPattern(extension_);
    pattern_ = std::regex(pattern, std::regex::ECMAScript | std::regex::optimize);
}

std::string RotatedFileNames::copyPath(const std::string& stamp) const {
    return folder_ + stem_ + "." + stamp + (extension_.empty() ? "" : "." + extension_);
}

bool RotatedFileNames::isCopyName(const std::string& name) const {
    try {
        return std::regex_match(name, pattern_);
    } catch (const std::regex_error&) {
        return false;  // a name the matcher cannot handle is no copy
    }
}

std::vector<platform::Url> RotatedFileNames::list(rt::WallTime now) const {
    struct Copy {
        platform::Url url;
        rt::WallTime created;
        rt::WallTime stamped;  // the time in the name
    };
    std::vector<Copy> copies;
    for (const std::string& name : logfile::visibleEntries(folder_)) {
        if (!isCopyName(name)) continue;
        auto url = platform::Url::fileUrl(folder_ + name);
        const auto created = creationDate_(url);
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
