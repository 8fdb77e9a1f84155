#include "Platform/foundation/bundle/Bundle.h"

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Platform/foundation/RegularFile.h"
#include "Platform/foundation/defaults/UserDefaults.h"
#include "Platform/foundation/process/ProcessInfo.h"

namespace platform {
namespace {

std::optional<nlohmann::json> readJson(const std::filesystem::path& file) {
    std::string text;
    if (readRegularFile(file, text) != 0) return std::nullopt;
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

using StringTable = std::map<std::string, std::string>;

// What `read` makes of `path`, made once per process and kept: a bundle's resources do not change while
// it runs. Two threads asking at once for a new path may both read it; the first kept value wins.
template <typename Value, typename Read>
std::shared_ptr<const Value> keptPerPath(const std::filesystem::path& path, Read read) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::shared_ptr<const Value>> kept;
    {
        std::lock_guard lock(mutex);
        if (auto found = kept.find(path); found != kept.end()) return found->second;
    }
    auto value = std::make_shared<const Value>(read(path));
    std::lock_guard lock(mutex);
    return kept.emplace(path, std::move(value)).first->second;
}

// The string table in `file`: its text entries (empty when the file is missing or is no dictionary).
std::shared_ptr<const StringTable> stringTable(const std::filesystem::path& file) {
    return keptPerPath<StringTable>(file, [](const std::filesystem::path& path) {
        StringTable table;
        if (auto json = readJson(path); json && json->is_object()) {
            for (const auto& [key, value] : json->items()) {
                if (value.is_string()) table.emplace(key, value.get<std::string>());
            }
        }
        return table;
    });
}

// The languages of the "<lang>.lproj" folders in `resources`, sorted.
std::shared_ptr<const std::vector<std::string>> lprojLanguages(const std::filesystem::path& resources) {
    return keptPerPath<std::vector<std::string>>(resources, [](const std::filesystem::path& path) {
        std::vector<std::string> result;
        std::error_code error;
        for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
             it.increment(error)) {
            const auto name = it->path().filename().string();
            if (name.size() > 6 && name.ends_with(".lproj") && it->is_directory(error)) {
                result.push_back(name.substr(0, name.size() - 6));
            }
        }
        std::sort(result.begin(), result.end());
        return result;
    });
}

std::string languageOf(const std::string& code) {
    const auto cut = code.find_first_of("-_");
    return cut == std::string::npos ? code : code.substr(0, cut);
}

std::string localeToLanguage(std::string locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    std::replace(locale.begin(), locale.end(), '_', '-');
    return locale;
}

}  // namespace

Bundle::Bundle(std::filesystem::path folder) : folder_(std::move(folder)) {
    for (const auto& candidate : {folder_ / "Contents" / "Info.json", folder_ / "Info.json"}) {
        if (auto json = readJson(candidate); json && json->is_object()) {
            try {
                info_ = *PlistValue::fromJson(*json).asDictionary();
            } catch (const std::invalid_argument&) {
            }
            break;
        }
    }
}

std::optional<Bundle> Bundle::open(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error)) return std::nullopt;
    return Bundle(std::filesystem::absolute(folder, error).lexically_normal());
}

std::filesystem::path Bundle::folderForExecutable(const std::filesystem::path& executable) {
    const auto folder = executable.parent_path();
    if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents") {
        return folder.parent_path().parent_path();
    }
    return folder;
}

const Bundle& Bundle::main() {
    static const Bundle bundle(folderForExecutable(ProcessInfo::executablePath()));
    return bundle;
}

Bundle Bundle::containingCode(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return main();
    std::error_code error;
    const auto file = std::filesystem::canonical(info.dli_fname, error);
    if (error) return main();
    return Bundle(folderForExecutable(file));
}

std::filesystem::path Bundle::resourcePath() const {
    std::error_code error;
    if (std::filesystem::is_directory(folder_ / "Contents", error)) return folder_ / "Contents" / "Resources";
    return folder_;
}

std::optional<PlistValue> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    if (!info_) return std::nullopt;
    auto found = info_->find(key);
    if (found == info_->end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    auto value = objectForInfoDictionaryKey("CFBundleIdentifier");
    if (!value || !value->asText()) return std::nullopt;
    return *value->asText();
}

std::vector<std::string> Bundle::localizations() const {
    return *lprojLanguages(resourcePath());
}

std::vector<std::string> Bundle::preferredLocalizations() const {
    const auto available = localizations();
    if (available.empty()) return {};
    if (auto best = bestLocalization(available, preferredLanguages())) return {*best};
    const auto region = objectForInfoDictionaryKey("CFBundleDevelopmentRegion");
    if (region && region->asText()) {
        if (auto best = bestLocalization(available, {*region->asText()})) return {*best};
    }
    return {available.front()};
}

std::string Bundle::localizedString(const std::string& key, const std::string& value,
                                    const std::string& table) const {
    return localizedStrings(table)(key, value);
}

LocalizedStrings Bundle::localizedStrings(const std::string& table) const {
    const auto languages = preferredLocalizations();
    if (languages.empty()) return LocalizedStrings(nullptr);
    return LocalizedStrings(stringTable(resourcePath() / (languages.front() + ".lproj") /
                                        ((table.empty() ? "Localizable" : table) + ".json")));
}

std::string LocalizedStrings::operator()(const std::string& key, const std::string& value) const {
    if (texts_) {
        if (auto found = texts_->find(key); found != texts_->end()) return found->second;
    }
    return value.empty() ? key : value;
}

std::vector<std::string> preferredLanguages() {
    std::vector<std::string> result =
        UserDefaults::standard().stringArray("AppleLanguages").value_or(std::vector<std::string>{});
    if (auto language = ProcessInfo::environmentValue("LANGUAGE"); language && !language->empty()) {
        std::stringstream list(*language);
        for (std::string item; std::getline(list, item, ':');) {
            if (!item.empty()) result.push_back(localeToLanguage(item));
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto locale = ProcessInfo::environmentValue(name); locale && !locale->empty()) {
            const auto language = localeToLanguage(*locale);
            if (language != "C" && language != "POSIX") result.push_back(language);
            break;
        }
    }
    return result;
}

std::optional<std::string> bestLocalization(const std::vector<std::string>& available,
                                            const std::vector<std::string>& preferences) {
    for (const auto& preference : preferences) {
        if (std::find(available.begin(), available.end(), preference) != available.end()) return preference;
        const auto language = languageOf(preference);
        if (std::find(available.begin(), available.end(), language) != available.end()) return language;
        for (const auto& candidate : available) {
            if (languageOf(candidate) == language) return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace platform
