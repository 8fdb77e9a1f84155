#include "Common/Bundle/BundleVersions.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "Platform/foundation/PlatformError.h"

namespace {

std::optional<std::string> bundleVersion(const platform::Bundle& bundle) {
    const auto value = bundle.objectForInfoDictionaryKey("CFBundleVersion");
    if (!value || !value->asText()) return std::nullopt;
    return *value->asText();
}

bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

int compareNumerically(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i, endB = j;
            while (endA < a.size() && isDigit(a[endA])) ++endA;
            while (endB < b.size() && isDigit(b[endB])) ++endB;
            std::string_view runA = a.substr(i, endA - i), runB = b.substr(j, endB - j);
            while (runA.size() > 1 && runA[0] == '0') runA.remove_prefix(1);
            while (runB.size() > 1 && runB[0] == '0') runB.remove_prefix(1);
            if (runA.size() != runB.size()) return runA.size() < runB.size() ? -1 : 1;
            if (const int order = runA.compare(runB); order != 0) return order < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) {
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        }
        ++i;
        ++j;
    }
    if (i == a.size() && j == b.size()) return 0;
    return i == a.size() ? -1 : 1;
}

std::optional<platform::Bundle> loginItemBundle(const platform::Bundle& bundle,
                                                const std::string& withIdentifier) {
    const auto folder = bundle.bundlePath() / "Contents" / "Library" / "LoginItems";
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) {
        if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
            throw platform::PlatformError(
                platform::kNSCocoaErrorDomain, 260,
                {{"NSFilePath", folder.string()}, {platform::kNSDebugDescriptionErrorKey, error.message()}});
        }
        throw platform::PlatformError::posix(error.value(), folder.string());
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        auto candidate = platform::Bundle::open(entry);
        if (candidate && candidate->bundleIdentifier() == withIdentifier) return candidate;
    }
    return std::nullopt;
}

bool isOlder(const platform::Bundle& bundle, const platform::Bundle& than) {
    const auto other = bundleVersion(than);
    return !other || isOlder(bundle, *other);
}

bool isOlder(const platform::Bundle& bundle, const std::string& than) {
    const auto version = bundleVersion(bundle);
    return !version || compareNumerically(than, *version) > 0;
}

bool isNewer(const platform::Bundle& bundle, const std::string& than) {
    const auto version = bundleVersion(bundle);
    return !version || compareNumerically(than, *version) < 0;
}
