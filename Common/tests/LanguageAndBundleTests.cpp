#include <gtest/gtest.h>

#include <fstream>

#include "Common/Bundle/BundleVersions.h"
#include "Common/Bundle/ResourceBundle.h"
#include "Common/Language/AppLanguage.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/tests/PlatformTestSupport.h"

using platform::Bundle;
using platform::PlistValue;
using platform::UserDefaults;

namespace {

class BundleFixture : public testing::Test {
  protected:
    // The user's languages come from "AppleLanguages" alone: the environment's locale names none.
    BundleFixture() {
        for (const char* name : {"LANGUAGE", "LC_ALL"}) {
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
        }
        ::unsetenv("LANGUAGE");
        ::setenv("LC_ALL", "C", 1);
    }
    ~BundleFixture() override {
        ::unsetenv("LC_ALL");
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

    // A bundle folder at `relative` below the sandbox with `infoJson` as its information dictionary.
    std::filesystem::path makeBundle(const std::string& relative, const std::string& infoJson,
                                     const std::vector<std::string>& languages = {}) {
        const auto folder = sandbox.root() / relative;
        std::filesystem::create_directories(folder / "Contents" / "Resources");
        std::ofstream(folder / "Contents" / "Info.json") << infoJson;
        for (const auto& language : languages) {
            std::filesystem::create_directories(folder / "Contents" / "Resources" / (language + ".lproj"));
        }
        return folder;
    }
    Bundle bundleWithVersion(const std::string& version) {
        return *Bundle::open(
            makeBundle("V" + version + ".app", R"({"CFBundleVersion": ")" + version + "\"}"));
    }

    testsupport::PlatformSandbox sandbox;

  private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

using AppLanguageTest = BundleFixture;

TEST_F(AppLanguageTest, AdoptsAndAppliesTheSharedChoice) {
    const auto app = *UserDefaults::suite("app.tests");
    const auto shared = *UserDefaults::suite("T9QWX20R7B.app.quolt.voveve");

    app.set("AppleLanguages", PlistValue::Array{"fr"});
    AppLanguage::adoptSharedLanguage(app, shared);  // nothing shared: unchanged
    EXPECT_EQ(app.stringArray("AppleLanguages"), std::vector<std::string>{"fr"});

    shared.set("globalLanguage", 42);  // a number is read as its decimal text
    AppLanguage::adoptSharedLanguage(app, shared);
    EXPECT_EQ(app.stringArray("AppleLanguages"), std::vector<std::string>{"42"});

    AppLanguage::apply("de", app, shared);
    EXPECT_EQ(app.stringArray("AppleLanguages"), std::vector<std::string>{"de"});
    EXPECT_EQ(shared.string("globalLanguage"), "de");
    AppLanguage::adoptSharedLanguage(app, shared);
    EXPECT_EQ(app.stringArray("AppleLanguages"), std::vector<std::string>{"de"});
}

TEST_F(AppLanguageTest, NeedsRelaunchUnlessTheBundleAlreadyShowsTheLanguage) {
    const auto localized = *Bundle::open(makeBundle("L.app", "{}", {"de", "en", "fr"}));
    UserDefaults::standard().set("AppleLanguages", PlistValue::Array{"fr-CA", "en"});
    EXPECT_EQ(localized.preferredLocalizations(), std::vector<std::string>{"fr"});
    EXPECT_FALSE(AppLanguage::needsRelaunch("fr", localized));
    EXPECT_TRUE(AppLanguage::needsRelaunch("de", localized));
    EXPECT_TRUE(AppLanguage::needsRelaunch("fr", *Bundle::open(makeBundle("Bare.app", "{}"))));
}

TEST_F(BundleFixture, LocalizedStringsAreKeyedByTheEnglishText) {
    const auto folder = makeBundle("S.app", R"({"CFBundleDevelopmentRegion": "en"})", {"de", "en"});
    std::ofstream(folder / "Contents" / "Resources" / "de.lproj" / "Localizable.json")
        << R"({"Toggle Look": "Look umschalten"})";
    const auto bundle = *Bundle::open(folder);

    UserDefaults::standard().set("AppleLanguages", PlistValue::Array{"de-AT"});
    EXPECT_EQ(bundle.localizedString("Toggle Look"), "Look umschalten");
    EXPECT_EQ(bundle.localizedString("Untranslated"), "Untranslated");
    UserDefaults::standard().set("AppleLanguages", PlistValue::Array{"ja"});
    EXPECT_EQ(bundle.preferredLocalizations(), std::vector<std::string>{"en"});  // the development region
    EXPECT_EQ(bundle.localizedString("Toggle Look"), "Toggle Look");
}

TEST_F(BundleFixture, StringTablesAndLocalizationsAreReadOncePerBundle) {
    const auto folder = makeBundle("Cached.app", R"({"CFBundleDevelopmentRegion": "en"})", {"de", "fr"});
    const auto resources = folder / "Contents" / "Resources";
    std::ofstream(resources / "de.lproj" / "Localizable.json") << R"({"Quit": "Beenden"})";
    std::ofstream(resources / "fr.lproj" / "Localizable.json") << R"({"Quit": "Quitter"})";
    const auto bundle = *Bundle::open(folder);

    UserDefaults::standard().set("AppleLanguages", PlistValue::Array{"de"});
    EXPECT_EQ(bundle.localizedString("Quit"), "Beenden");
    std::ofstream(resources / "de.lproj" / "Localizable.json") << R"({"Quit": "changed on disk"})";
    EXPECT_EQ(bundle.localizedString("Quit"), "Beenden");                 // the table as first read
    EXPECT_EQ(Bundle::open(folder)->localizedString("Quit"), "Beenden");  // another value of the same bundle

    UserDefaults::standard().set("AppleLanguages", PlistValue::Array{"fr"});
    EXPECT_EQ(bundle.localizedString("Quit"), "Quitter");  // the language is chosen on every lookup
    const auto french = bundle.localizedStrings();         // ... or once for many lookups
    UserDefaults::standard().set("AppleLanguages", PlistValue::Array{"de"});
    EXPECT_EQ(french("Quit"), "Quitter");
    EXPECT_EQ(french("Not translated", "Fallback"), "Fallback");
    EXPECT_EQ(bundle.localizedStrings()("Quit"), "Beenden");

    // The localisations are listed once as well: a folder added later is not seen.
    std::filesystem::create_directories(resources / "it.lproj");
    const std::vector<std::string> listed{"de", "fr"};
    EXPECT_EQ(bundle.localizations(), listed);
    EXPECT_EQ(Bundle::open(folder)->localizations(), listed);
}

TEST_F(BundleFixture, InformationDictionaryNestedTooDeepIsIgnored) {
    const auto folder =
        makeBundle("Deep.app", "{\"a\": " + std::string(200'000, '[') + std::string(200'000, ']') + "}");
    const auto bundle = Bundle::open(folder);
    ASSERT_TRUE(bundle);
    EXPECT_FALSE(bundle->infoDictionary());
    EXPECT_FALSE(bundle->bundleIdentifier());
}

TEST_F(BundleFixture, VersionsCompareNumerically) {
    EXPECT_TRUE(isOlder(bundleWithVersion("1.9"), "1.10"));
    EXPECT_FALSE(isNewer(bundleWithVersion("1.9"), "1.10"));
    EXPECT_TRUE(isNewer(bundleWithVersion("2.0.1"), "2.0"));
    EXPECT_FALSE(isOlder(bundleWithVersion("2.0.1"), "2.0.1"));
    EXPECT_FALSE(isNewer(bundleWithVersion("2.0.1"), "2.0.1"));
    EXPECT_TRUE(isOlder(bundleWithVersion("3"), bundleWithVersion("10")));

    const auto unversioned = *Bundle::open(makeBundle("None.app", R"({"CFBundleVersion": 5})"));
    EXPECT_TRUE(isOlder(unversioned, "0"));
    EXPECT_TRUE(isNewer(unversioned, "99"));
    EXPECT_TRUE(isOlder(bundleWithVersion("100"), unversioned));

    EXPECT_EQ(compareNumerically("1.02", "1.2"), 0);
    EXPECT_LT(compareNumerically("1.2", "1.2.1"), 0);
    EXPECT_GT(compareNumerically("1.2b", "1.2a"), 0);
}

TEST_F(BundleFixture, LoginItemFoundByExactIdentifier) {
    const auto app = makeBundle("Main.app", R"({"CFBundleIdentifier": "app.main"})");
    EXPECT_THROW(loginItemBundle(*Bundle::open(app), "app.helper"), platform::PlatformError);

    const auto items = std::filesystem::path("Main.app") / "Contents" / "Library" / "LoginItems";
    makeBundle((items / "Other.app").string(), R"({"CFBundleIdentifier": "app.other"})");
    makeBundle((items / "Helper.app").string(), R"({"CFBundleIdentifier": "app.helper"})");
    std::ofstream(sandbox.root() / items / "README") << "not a bundle";

    const auto found = loginItemBundle(*Bundle::open(app), "app.helper");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bundlePath().filename(), "Helper.app");
    EXPECT_FALSE(loginItemBundle(*Bundle::open(app), "app.Helper"));
}

TEST_F(BundleFixture, ResourceBundleFoundBesideTheProgramAndInCandidateOrder) {
    EXPECT_EQ(commonResourceBundle().bundlePath(), Bundle::main().bundlePath() / kCommonResourceBundleName);
    EXPECT_EQ(commonResourceBundle().bundleIdentifier(), "Common-Common-resources");
    EXPECT_EQ(commonLocalizedString("Some English text"), "Some English text");

    const auto main = *Bundle::open(makeBundle("Program.app", "{}"));
    const auto code = *Bundle::open(makeBundle("Code.app", "{}"));
    std::filesystem::create_directories(code.resourcePath() / kCommonResourceBundleName);
    const auto candidates = commonResourceBundleCandidates(main, code);
    EXPECT_EQ(findCommonResourceBundle(candidates)->bundlePath(),
              code.resourcePath() / kCommonResourceBundleName);
    std::filesystem::create_directories(main.resourcePath() / kCommonResourceBundleName);
    EXPECT_EQ(findCommonResourceBundle(candidates)->bundlePath(),
              main.resourcePath() / kCommonResourceBundleName);
    EXPECT_FALSE(findCommonResourceBundle({sandbox.root() / "nowhere"}));
}

TEST(BundleLayout, MainBundleFromTheExecutablesPlace) {
    EXPECT_EQ(Bundle::folderForExecutable("/opt/Vistrel.app/Contents/MacOS/Vistrel"), "/opt/Vistrel.app");
    EXPECT_EQ(Bundle::folderForExecutable("/usr/bin/tool"), "/usr/bin");
    EXPECT_EQ(Bundle::main().bundlePath(),
              std::filesystem::path(platform::ProcessInfo::executablePath()).parent_path());
    EXPECT_EQ(Bundle::main().resourcePath(), Bundle::main().bundlePath());  // a bare program is a flat bundle
}

}  // namespace
