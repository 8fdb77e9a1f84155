#include "MenuBarApp/Configuration/Configuration.h"

#include "Common/Text/TextHelpers.h"
#include "Common/URL/UrlRedaction.h"
#include "MenuBarApp/Application/MainBundleInfo.h"
#include "MenuBarApp/Logger/Logger.h"
#include "Platform/foundation/defaults/UserDefaults.h"
#include "Platform/foundation/url/UrlComponents.h"

namespace Configuration {
namespace {

constexpr const char* kReleaseNames[] = {"engineering", "test", "alpha", "beta", "production"};
constexpr const char* kServiceNames[] = {"development", "stage", "production"};
constexpr char kReleaseKey[] = "ReleaseConfiguration";
constexpr char kServiceKey[] = "ServiceConfiguration";

template <typename T, std::size_t N>
std::optional<T> caseNamed(std::string_view raw, const char* const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (raw == names[i]) return T(static_cast<typename T::Case>(i));
    }
    return std::nullopt;
}

std::optional<std::string> lowercasedDefault(const char* key) {
    auto text = platform::UserDefaults::standard().string(key);
    if (!text) return std::nullopt;
    return unicodeLowercased(*text);
}

}  // namespace

const std::vector<Release>& Release::allCases() {
    static const std::vector<Release> cases{engineering, test, alpha, beta, production};
    return cases;
}

std::optional<Release> Release::fromRawValue(std::string_view raw) {
    return caseNamed<Release>(raw, kReleaseNames);
}

std::string Release::rawValue() const {
    return kReleaseNames[value_];
}

std::optional<Release> Release::override() {
    auto text = lowercasedDefault(kReleaseKey);
    if (!text) return std::nullopt;
    return fromRawValue(*text);
}

Release::Resolution Release::resolveBundleDefault() {
    const auto entry = MainBundleInfo::value(kReleaseKey);
    if (entry && entry->asText()) {
        if (auto release = fromRawValue(unicodeLowercased(*entry->asText()))) return {*release, false};
    }
    return {production, true};
}

Release Release::bundleDefault() {
    const auto resolution = resolveBundleDefault();
    if (resolution.bundleFellBack) logReleaseFallback();
    return resolution.release;
}

Release::Resolution Release::resolveDefault() {
    if (auto chosen = override()) return {*chosen, false};
    return resolveBundleDefault();
}

Release Release::defaultRelease() {
    if (auto chosen = override()) return *chosen;
    return bundleDefault();
}

const std::vector<Service>& Service::allCases() {
    static const std::vector<Service> cases{development, stage, production};
    return cases;
}

std::optional<Service> Service::fromRawValue(std::string_view raw) {
    return caseNamed<Service>(raw, kServiceNames);
}

std::string Service::rawValue() const {
    return kServiceNames[value_];
}

std::optional<Service> Service::override() {
    auto text = lowercasedDefault(kServiceKey);
    if (!text) return std::nullopt;
    return fromRawValue(*text);
}

const std::vector<std::string>& urlOverrideKeys() {
    static const std::vector<std::string> keys{"URLOverride",        "URLOverrideCamera",
                                               "URLOverrideCreator", "URLOverrideScreenRecorder",
                                               "URLOverrideStacks",  "URLOverrideToolbox"};
    return keys;
}

std::optional<std::map<std::string, platform::Url>> urlOverrides() {
    const auto defaults = platform::UserDefaults::standard();
    std::map<std::string, platform::Url> overrides;
    for (const auto& key : urlOverrideKeys()) {
        const auto text = defaults.string(key);
        if (!text) continue;
        if (auto url = platform::Url::parse(*text)) overrides.emplace(key, std::move(*url));
    }
    if (overrides.empty()) return std::nullopt;
    return overrides;
}

std::string loggableDescription(const platform::Url& url) {
    const auto& parts = url.parts();
    const bool hasFragment = parts.fragment && !parts.fragment->empty();
    if (!parts.user && !parts.password && !hasFragment) return redactedDescription(url);
    platform::UrlComponents components(url);
    components.setUser(std::nullopt);
    components.setPassword(std::nullopt);
    if (hasFragment) components.setFragment(std::string(kRedactedValue));
    const auto withoutSecrets = components.url();
    if (!withoutSecrets) return redactionFailurePlaceholder;
    return redactedDescription(*withoutSecrets);
}

std::string overridesSummary() {
    std::vector<std::string> lines;
    if (auto service = Service::override()) lines.push_back("Service override: " + service->rawValue());
    if (auto overrides = urlOverrides()) {
        std::string line = "URL overrides: [";
        bool first = true;
        for (const auto& [key, url] : *overrides) {
            if (!first) line += ", ";
            first = false;
            line += "\"" + key + "\": " + loggableDescription(url);
        }
        lines.push_back(line + "]");
    }
    std::string summary;
    for (const auto& line : lines) {
        if (!summary.empty()) summary += "\n";
        summary += line;
    }
    return summary;
}

bool hasOverrides() {
    return Service::override().has_value() || urlOverrides().has_value();
}

}  // namespace Configuration

namespace FeatureFlags::DebugInfo {

bool logsDebugMessages() {
    return Configuration::Release::defaultRelease() < Configuration::Release::beta;
}

}  // namespace FeatureFlags::DebugInfo
