#include "CameraExtensionHost/SystemExtension/SystemExtensionProperties.h"

#include <functional>

#include "Common/Bundle/BundleVersions.h"
#include "Platform/foundation/EscapedText.h"
#include "Platform/foundation/log/UnifiedLog.h"

namespace {

const platform::UnifiedLog& log() {
    static const platform::UnifiedLog instance("app.quolt.voveve", "SystemExtension");
    return instance;
}

constexpr char kDownloadMayBeCorrupt[] = "The application download may be corrupt. Try downloading it again.";

struct RepairedTexts {
    const char* description;
    const char* recoverySuggestion;  // null: none
};

RepairedTexts repairedTexts(std::int64_t code) {
    switch (code) {
        case sysext::kMissingEntitlement:
            return {"System Extension is missing an entitlement.", kDownloadMayBeCorrupt};
        case sysext::kUnsupportedParentBundleLocation:
            return {"App containing System Extension to be activated must be in /Applications folder.",
                    "Move the app bundle containing the System Extension to your /Applications folder and "
                    "try again."};
        case sysext::kExtensionNotFound:
            return {"Extension not found in App bundle.", nullptr};
        case sysext::kExtensionMissingIdentifier:
            return {"Extension is missing an identifier.", nullptr};
        case sysext::kDuplicateExtensionIdentifier:
            return {"Duplicate extension identifier.", nullptr};
        case sysext::kUnknownExtensionCategory:
            return {"Unknown extension category.", nullptr};
        case sysext::kCodeSignatureInvalid:
            return {"Invalid code signature or missing entitlements", kDownloadMayBeCorrupt};
        case sysext::kValidationFailed:
            return {"Extension validation failed.", kDownloadMayBeCorrupt};
        case sysext::kForbiddenBySystemPolicy:
            return {"Installing System Extensions is not permitted by your security policy.",
                    "Contact your system administrator."};
        case sysext::kRequestCanceled:
            return {"Extension cancelled by host.", nullptr};
        case sysext::kRequestSuperseded:
            return {
                "System Extension request failed because the system already has a pending request for the "
                "same identifier.",
                nullptr};
        case sysext::kAuthorizationRequired:
            return {"the system was unable to obtain the proper authorization.", nullptr};
        default:
            return {"Unknown error occurred.", nullptr};
    }
}

// Whether `identifier` can stand as one file name inside the application's extension folder.
bool isSingleFileName(const std::string& identifier) {
    return !identifier.empty() && identifier != "." && identifier != ".." &&
           identifier.find('/') == std::string::npos && identifier.find('\0') == std::string::npos;
}

}  // namespace

platform::PlatformError withRepairedUserInfo(const platform::PlatformError& error) {
    if (!error.userInfo().empty()) return error;
    const RepairedTexts texts = repairedTexts(error.code());
    platform::UserInfo userInfo{{platform::kNSLocalizedDescriptionKey, std::string(texts.description)}};
    if (texts.recoverySuggestion) {
        userInfo.emplace(sysext::kNSLocalizedRecoverySuggestionErrorKey,
                         std::string(texts.recoverySuggestion));
    }
    return platform::PlatformError(error.domain(), error.code(), std::move(userInfo));
}

SystemExtensionActivationState activationState(const sysext::ExtensionProperties& properties) {
    if (properties.isEnabled) return SystemExtensionActivationState::enabled;
    if (properties.isAwaitingUserApproval) return SystemExtensionActivationState::awaitingUserApproval;
    if (properties.isUninstalling) return SystemExtensionActivationState::uninstalling;
    return SystemExtensionActivationState::disabled;
}

std::string versionDescription(const sysext::ExtensionProperties& properties) {
    return properties.bundleIdentifier + " v" + properties.bundleShortVersion + " (" +
           properties.bundleVersion + ")";
}

std::optional<sysext::ExtensionProperties> mostRelevant(
    const std::vector<sysext::ExtensionProperties>& list) {
    using Properties = sysext::ExtensionProperties;
    const std::function<bool(const Properties&)> rules[] = {
        [](const Properties& p) { return p.isEnabled; },
        [](const Properties& p) { return p.isAwaitingUserApproval; },
        [](const Properties& p) { return activationState(p) == SystemExtensionActivationState::disabled; },
        [](const Properties& p) { return p.isUninstalling; },
    };
    for (const auto& rule : rules) {
        for (const auto& properties : list) {
            if (rule(properties)) return properties;
        }
    }
    return std::nullopt;
}

platform::Url systemExtensionsUrl(const platform::Bundle& bundle) {
    return bundle.bundleUrl()
        .appendingPathComponent("Contents", true)
        .appendingPathComponent("Library", true)
        .appendingPathComponent("SystemExtensions", true);
}

bool isOlderThanSystemExtensionBundle(const sysext::ExtensionProperties& installed,
                                      const std::string& identifier, const platform::Bundle& application) {
    if (!isSingleFileName(identifier)) {
        log().log(platform::OSLogType::error, "Cannot compare versions: the identifier " +
                                                  platform::escapeControlCharacters(identifier) +
                                                  " cannot name an extension bundle");
        return true;
    }
    const std::filesystem::path folder =
        std::filesystem::path(systemExtensionsUrl(application).path()) / (identifier + ".systemextension");
    const auto bundle = platform::Bundle::open(folder);
    if (!bundle) {
        log().log(platform::OSLogType::error, "Cannot compare versions: no extension bundle at " +
                                                  platform::escapeControlCharacters(folder.string()));
        return true;
    }
    const auto version = bundle->objectForInfoDictionaryKey("CFBundleVersion");
    if (!version || !version->asText()) {
        log().log(platform::OSLogType::error, "Cannot compare versions: the extension bundle at " +
                                                  platform::escapeControlCharacters(folder.string()) +
                                                  " has no text CFBundleVersion");
        return true;
    }
    return compareNumerically(*version->asText(), installed.bundleVersion) > 0;
}
