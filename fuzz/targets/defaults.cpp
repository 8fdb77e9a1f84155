// A defaults file another process wrote (the input is the file's text), read as the programs read it:
// every typed read of every key, the window frame saved under "NSWindow Frame main", the system version,
// the auto-launch mode, the preferred languages and the shared language choice, and the same bytes as a
// system extension's record in the extension store.
// Checked: typed reads agree with the stored value (a text reads as itself, an integer as itself, a boolean
// as itself, a list of texts as that list); a saved frame has four finite numbers; a version read writes
// back and reads equal; a launch mode is named by its own raw value; a chosen language is one on offer;
// an adopted language is one text; an extension record has at most one activation state and reads back as
// written.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Common/AppKit/AutosavedFrame.h"
#include "Common/Language/AppLanguage.h"
#include "MenuBarApp/Launch/LaunchMode.h"
#include "Platform/foundation/PlatformPaths.h"
#include "Platform/foundation/bundle/Bundle.h"
#include "Platform/foundation/defaults/UserDefaults.h"
#include "Platform/runtime/Diagnostics.h"
#include "Platform/sysext/ExtensionStore.h"
#include "Platform/videoeffects/CaptureDeviceEffects.h"
#include "fuzz/FuzzFiles.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr char kSuite[] = "fuzz.defaults";
constexpr char kAppSuite[] = "fuzz.defaults.app";
constexpr char kExtension[] = "app.fuzz.camera";

using fuzzing::writeFile;

const std::filesystem::path& root() {
    return fuzzing::privateRoot();
}

void checkTypedReads(const platform::UserDefaults& defaults) {
    for (const auto& [key, value] : defaults.dictionaryRepresentation()) {
        const auto text = defaults.string(key);
        if (const auto* stored = value.asText()) fuzzing::check(text == *stored, "a text reads as itself");
        if (const auto* stored = value.asBool()) {
            fuzzing::check(defaults.boolean(key) == *stored, "a boolean reads as itself");
            fuzzing::check(text == std::string(*stored ? "1" : "0"), "a boolean's text");
        }
        if (const auto* stored = value.asInteger()) {
            fuzzing::check(defaults.integer(key) == *stored, "an integer reads as itself");
            fuzzing::check(text == std::to_string(*stored), "an integer's text");
        }
        (void)defaults.doubleValue(key);
        (void)defaults.data(key);
        const auto array = defaults.array(key);
        const auto strings = defaults.stringArray(key);
        fuzzing::check(array.has_value() == (value.asArray() != nullptr), "a list reads as a list");
        if (strings) {
            fuzzing::check(array && array->size() == strings->size(),
                           "a list of texts has the list's length");
            for (std::size_t i = 0; i < strings->size(); ++i) {
                fuzzing::check((*array)[i].asText() && *(*array)[i].asText() == (*strings)[i],
                               "the list's texts");
            }
        }
        const auto dictionary = defaults.dictionary(key);
        fuzzing::check(dictionary.has_value() == (value.asDictionary() != nullptr) &&
                           (!dictionary || *dictionary == *value.asDictionary()),
                       "a dictionary reads as itself");
    }
}

void checkParsers(const platform::UserDefaults& defaults) {
    if (const auto frame = autosavedFrame("main", defaults)) {
        fuzzing::check(std::isfinite(frame->origin.x) && std::isfinite(frame->origin.y) &&
                           std::isfinite(frame->size.width) && std::isfinite(frame->size.height),
                       "a saved frame is finite");
    }
    if (const auto text = defaults.string(platform::videoeffects::kOperatingSystemVersionKey)) {
        if (const auto version = platform::videoeffects::parseOperatingSystemVersion(*text)) {
            fuzzing::check(
                version->majorVersion >= 0 && version->minorVersion >= 0 && version->patchVersion >= 0,
                "version parts are not negative");
            const auto written = std::to_string(version->majorVersion) + "." +
                                 std::to_string(version->minorVersion) + "." +
                                 std::to_string(version->patchVersion);
            fuzzing::check(platform::videoeffects::parseOperatingSystemVersion(written) == version,
                           "a version reads back");
        }
    }
    if (const auto text = defaults.string("autoLaunchMode")) {
        if (const auto mode = LaunchMode::fromRawValue(*text)) {
            fuzzing::check(mode->rawValue() == *text, "a launch mode is named by its raw value");
        }
    }
    if (const auto preferences = defaults.stringArray(AppLanguage::kAppleLanguagesKey)) {
        const std::vector<std::string> available{"de", "en", "fr", "ja", "pt-BR", "zh-Hans"};
        if (const auto best = platform::bestLocalization(available, *preferences)) {
            fuzzing::check(std::find(available.begin(), available.end(), *best) != available.end(),
                           "a chosen language is on offer");
        }
    }
}

void checkAdoptedLanguage(const platform::UserDefaults& shared) {
    const auto app = platform::UserDefaults::suite(kAppSuite);
    app->removeObject(AppLanguage::kAppleLanguagesKey);
    AppLanguage::adoptSharedLanguage(*app, shared);
    if (const auto adopted = app->object(AppLanguage::kAppleLanguagesKey)) {
        const auto* list = adopted->asArray();
        fuzzing::check(list && list->size() == 1 && (*list)[0].asText(), "an adopted language is one text");
    }
}

void checkExtensionRecord(std::string_view bytes) {
    const platform::sysext::ExtensionStore store(root() / "SystemExtensions");
    writeFile(store.folder() / (std::string(kExtension) + ".json"), bytes);
    const auto copy = store.read(kExtension, platform::sysext::ExtensionStore::Unreadable::leaveAlone);
    if (!copy) return;
    fuzzing::check(copy->bundleIdentifier == kExtension, "the record's identifier");
    fuzzing::check(int{copy->isEnabled} + int{copy->isAwaitingUserApproval} + int{copy->isUninstalling} <= 1,
                   "at most one activation state");
    store.write(kExtension, copy);
    fuzzing::check(store.read(kExtension) == copy, "a record reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto bytes = fuzzing::text(data, size);
    root();
    writeFile(platform::userDefaultsFolder() / (std::string(kSuite) + ".json"), bytes);
    const auto defaults = platform::UserDefaults::suite(kSuite);
    checkTypedReads(*defaults);
    checkParsers(*defaults);
    checkAdoptedLanguage(*defaults);
    checkExtensionRecord(bytes);
    // Files moved aside as unreadable would pile up over a run.
    for (const auto& entry : std::filesystem::directory_iterator(root())) std::filesystem::remove_all(entry);
    return 0;
}
