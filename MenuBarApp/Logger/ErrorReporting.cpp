#include "MenuBarApp/Logger/ErrorReporting.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "MenuBarApp/Application/MainBundleInfo.h"
#include "MenuBarApp/Configuration/Configuration.h"
#include "Platform/foundation/defaults/UserDefaults.h"
#include "Platform/foundation/process/ProcessInfo.h"

namespace ErrorReporting {
namespace {

std::optional<std::string> endpoint() {
    if (auto value = platform::ProcessInfo::environmentValue(kEndpointVariable); value && !value->empty()) {
        return value;
    }
    auto stored = platform::UserDefaults::standard().string(kEndpointDefaultsKey);
    if (stored && !stored->empty()) return stored;
    return std::nullopt;
}

// An HTTPS address whose user is the project's key (32 hexadecimal digits), with a host and the project's
// numeric identifier as its path.
bool isProjectAddress(const std::string& text) {
    const auto url = platform::Url::parse(text);
    if (!url || url->scheme() != std::optional<std::string>("https")) return false;
    const auto user = url->user();
    const auto host = url->host();
    if (!user || user->size() != 32 || !host || host->empty()) return false;
    if (!std::all_of(user->begin(), user->end(), [](unsigned char c) { return std::isxdigit(c); }))
        return false;
    const std::string path = url->path();
    return path.size() > 1 && path[0] == '/' &&
           std::all_of(path.begin() + 1, path.end(), [](unsigned char c) { return std::isdigit(c); });
}

void scrubJson(nlohmann::json& value) {
    if (value.is_string()) {
        value = URLScrubber::scrubbed(value.get<std::string>());
    } else if (value.is_structured()) {
        for (auto& element : value) scrubJson(element);
    }
}

}  // namespace

reporting::Level errorReportLevel(LogLevel level) {
    switch (level) {
        case LogLevel::default_:
        case LogLevel::info:
            return reporting::Level::info;
        case LogLevel::debug:
            return reporting::Level::debug;
        case LogLevel::error:
            return reporting::Level::error;
        case LogLevel::fault:
            return reporting::Level::fatal;
    }
    return reporting::Level::none;
}

std::optional<reporting::Breadcrumb> beforeBreadcrumb(reporting::Breadcrumb breadcrumb) {
    switch (breadcrumb.level) {
        case reporting::Level::info:
        case reporting::Level::error:
        case reporting::Level::fatal:
            return breadcrumb;
        default:
            return std::nullopt;
    }
}

void configureLaunchScope(reporting::Scope& scope, const std::string& releaseTrack) {
    scope.setTag("release.track", releaseTrack);
    const bool overridden = Configuration::hasOverrides();
    scope.setTag("has_overrides", overridden ? "true" : "false");
    if (overridden)
        scope.setContext("configuration_overrides", {{"summary", Configuration::overridesSummary()}});
    bool suppressesMover = false;
    for (const auto& argument : MainBundleInfo::arguments()) {
        if (argument == "--suppress-app-bundle-mover") suppressesMover = true;
    }
    scope.setTag("launch.suppress_app_bundle_mover", suppressesMover ? "true" : "false");
}

StartOutcome start(reporting::ErrorReportClient& client, const std::string& releaseTrack) {
    const auto version = MainBundleInfo::value("CFBundleVersion");
    if (version && version->asText() && *version->asText() == "1") {
        return {"Error reporting is not started: the bundle version is \"1\" (an unofficial build)."};
    }
    auto dsn = endpoint();
    if (!dsn) return {"Error reporting is not started: no service endpoint is set."};
    if (!isProjectAddress(*dsn)) {
        return {"Error reporting is not started: the service endpoint is not a project address."};
    }
    reporting::Options options;
    options.dsn = std::move(*dsn);
    options.environment = releaseTrack;
    options.enableAppHangTracking = false;
    options.enableUncaughtExceptionReporting = true;
    options.attachStacktrace = true;
    options.beforeBreadcrumb = beforeBreadcrumb;
    options.beforeSend = beforeSend;
    client.start(std::move(options));
    client.configureScope([&](reporting::Scope& scope) { configureLaunchScope(scope, releaseTrack); });
    return {};
}

void scrubURLs(reporting::Event& event) {
    for (auto& record : event.exceptions) record.value = URLScrubber::scrubbed(record.value);
    if (event.message) {
        auto scrubbed = URLScrubber::scrubbed(event.message->formatted);
        if (scrubbed != event.message->formatted) event.message = reporting::Message{std::move(scrubbed)};
    }
    for (auto& breadcrumb : event.breadcrumbs) {
        if (breadcrumb.message) breadcrumb.message = URLScrubber::scrubbed(*breadcrumb.message);
        if (breadcrumb.data) {
            for (auto& [key, value] : *breadcrumb.data) value = URLScrubber::scrubbed(value);
        }
    }
    for (auto& [key, value] : event.tags) value = URLScrubber::scrubbed(value);
    if (event.context) {
        for (auto& [name, context] : *event.context) {
            for (auto& [key, value] : context) scrubJson(value);
        }
    }
}

std::optional<reporting::Event> beforeSend(reporting::Event event) {
    scrubURLs(event);
    const auto state = AppStateSnapshot::shared().currentContext();
    if (state.empty()) return event;
    if (!event.context) event.context.emplace();
    reporting::Context context;
    for (const auto& [key, value] : state) context[key] = value;
    (*event.context)["app_state"] = std::move(context);
    return event;
}

}  // namespace ErrorReporting

AppStateSnapshot& AppStateSnapshot::shared() {
    static AppStateSnapshot* snapshot = new AppStateSnapshot();
    return *snapshot;
}

void AppStateSnapshot::update(Fields fields) {
    std::lock_guard guard(lock_);
    fields_ = std::move(fields);
}

std::map<std::string, std::string> AppStateSnapshot::currentContext() const {
    std::optional<std::string> lastPresented;
    {
        std::lock_guard guard(lock_);
        lastPresented = fields_.lastPresentedWebApp;
    }
    if (!lastPresented) return {};
    return {{"last_presented_web_app", *lastPresented}};
}

bool ThrottledError::operator==(const ThrottledError& other) const {
    return wrappedError == other.wrappedError && location == other.location &&
           fingerprint == other.fingerprint;
}

std::size_t ThrottledErrorHash::operator()(const ThrottledError& key) const {
    std::size_t hash = std::hash<std::string>{}(key.wrappedError.domain());
    const auto mix = [&hash](std::size_t value) {
        hash ^= value + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
    };
    mix(std::hash<std::int64_t>{}(key.wrappedError.code()));
    mix(std::hash<std::string>{}(key.location));
    if (!key.fingerprint) {
        mix(0x5eed);
    } else {
        mix(key.fingerprint->size());
        for (const auto& part : *key.fingerprint) mix(std::hash<std::string>{}(part));
    }
    return hash;
}
