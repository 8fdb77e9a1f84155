// Bundle: a folder of code and resources laid out like the platform's bundles:
//   Name.app/Contents/Info.json              the information dictionary (property-list JSON form)
//   Name.app/Contents/MacOS/<executable>
//   Name.app/Contents/Resources/             resources; <lang>.lproj/<Table>.json string tables
//   Name.app/Contents/Library/LoginItems/    helper applications
// A flat bundle (no "Contents" folder, such as a resource bundle) keeps Info.json and its resources at
// its top. A bare program outside any bundle has its own folder as its main bundle, so resources beside
// the executable are found as the main bundle's resources. String tables are JSON dictionaries keyed by
// the English text; each table file, like the list of a bundle's localisations, is read once per process
// and kept (resources do not change while a program runs), while the language is chosen afresh on every
// lookup.
// Threading: a plain value; main() is made once per process and is safe from any thread, and so are the
// kept string tables (the process owns them until it ends).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/foundation/PropertyList.h"
#include "Platform/foundation/url/Url.h"

namespace platform {

// The texts of one string table in the localisation chosen when it was made: many lookups with one
// choice of language (a menu drawn at once, say).
// Threading: a plain value, any thread. Lifetime: shares the table, which the process keeps anyway.
class LocalizedStrings {
  public:
    explicit LocalizedStrings(std::shared_ptr<const std::map<std::string, std::string>> texts)
        : texts_(std::move(texts)) {}
    // The text for `key`; `value` when it is not empty and no translation exists, `key` otherwise.
    std::string operator()(const std::string& key, const std::string& value = {}) const;

  private:
    std::shared_ptr<const std::map<std::string, std::string>> texts_;  // null: no localisation
};

class Bundle {
  public:
    // The bundle at `folder`, absent when it is not an existing folder. The information dictionary is
    // read here, once.
    static std::optional<Bundle> open(const std::filesystem::path& folder);
    // The bundle of the running program, found from /proc/self/exe.
    static const Bundle& main();
    // The bundle that holds the code at `address` (a function of the library that asks).
    static Bundle containingCode(const void* address);
    // The bundle folder that holds an executable at `executable`: X for X/Contents/MacOS/<file>, the
    // executable's own folder otherwise.
    static std::filesystem::path folderForExecutable(const std::filesystem::path& executable);

    const std::filesystem::path& bundlePath() const { return folder_; }
    Url bundleUrl() const { return Url::fileUrl(folder_.string(), true); }
    // Contents/Resources, or the top folder of a flat bundle.
    std::filesystem::path resourcePath() const;

    const std::optional<PlistValue::Dictionary>& infoDictionary() const { return info_; }
    std::optional<PlistValue> objectForInfoDictionaryKey(const std::string& key) const;
    std::optional<std::string> bundleIdentifier() const;

    // The languages of the bundle's "<lang>.lproj" folders, sorted.
    std::vector<std::string> localizations() const;
    // The bundle's localisation that best fits the user's preferred languages, as a one-element list (the
    // development region or first localisation when none fits); empty when the bundle has none.
    std::vector<std::string> preferredLocalizations() const;
    // The text for `key` from table `table` (default "Localizable") of the preferred localisation; `value`
    // when it is not empty and no translation exists, `key` otherwise.
    std::string localizedString(const std::string& key, const std::string& value = {},
                                const std::string& table = {}) const;
    // Table `table` (default "Localizable") of the localisation preferred now, for many lookups.
    LocalizedStrings localizedStrings(const std::string& table = {}) const;

    bool operator==(const Bundle& other) const { return folder_ == other.folder_; }

  private:
    explicit Bundle(std::filesystem::path folder);

    std::filesystem::path folder_;
    std::optional<PlistValue::Dictionary> info_;
};

// The user's preferred languages, most preferred first: "AppleLanguages" of the standard user defaults,
// then the locale of the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG; "de_DE.UTF-8" gives "de-DE").
std::vector<std::string> preferredLanguages();

// The best of `available` for `preferences`: the first preference found exactly, or by its language
// alone ("de-CH" takes "de"), or whose language is that of an available one; absent when none fits.
std::optional<std::string> bestLocalization(const std::vector<std::string>& available,
                                            const std::vector<std::string>& preferences);

}  // namespace platform
