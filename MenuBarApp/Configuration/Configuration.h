// Configuration: which release channel the agent runs on, whether a service override is set and which
// web-application URL overrides are set, read from the standard user defaults and the main bundle, and the
// summary of the overrides that goes with error reports. Nothing is cached: every question reads again.
// FeatureFlags::DebugInfo says whether debug messages are logged (channels before beta).
// Threading: any thread; no state.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/foundation/url/Url.h"

namespace Configuration {

// A release channel, ordered engineering < test < alpha < beta < production.
class Release {
  public:
    enum Case : std::uint8_t { engineering, test, alpha, beta, production };

    constexpr Release(Case value) : value_(value) {}
    static const std::vector<Release>& allCases();
    // The channel whose raw value is `raw`, exactly; absent for any other text.
    static std::optional<Release> fromRawValue(std::string_view raw);

    Case value() const { return value_; }
    std::string rawValue() const;
    friend constexpr auto operator<=>(Release, Release) = default;

    // The user default "ReleaseConfiguration", lower-cased; absent when unset or no channel.
    static std::optional<Release> override();
    // The bundle's "ReleaseConfiguration", lower-cased; production (and an error line) when missing.
    static Release bundleDefault();
    // The override, else the bundle default.
    static Release defaultRelease();

    // The same two answers without logging: the channel, and whether the bundle named none, so that the
    // caller logs the fallback line itself (the logger does so while it is being made).
    struct Resolution;
    static Resolution resolveBundleDefault();
    static Resolution resolveDefault();

  private:
    Case value_;
};

struct Release::Resolution {
    Release release;
    bool bundleFellBack;
};

// A service, ordered development < stage < production.
class Service {
  public:
    enum Case : std::uint8_t { development, stage, production };

    constexpr Service(Case value) : value_(value) {}
    static const std::vector<Service>& allCases();
    static std::optional<Service> fromRawValue(std::string_view raw);

    Case value() const { return value_; }
    std::string rawValue() const;
    friend constexpr auto operator<=>(Service, Service) = default;

    // The user default "ServiceConfiguration", lower-cased; absent when unset or no service.
    static std::optional<Service> override();

  private:
    Case value_;
};

// The six user-default keys of the URL overrides, in their order.
const std::vector<std::string>& urlOverrideKeys();

// The overrides that are set and parse as URLs, by key; absent when there is none.
std::optional<std::map<std::string, platform::Url>> urlOverrides();
// "Service override: <service>" and "URL overrides: [\"key\": url, ...]", the lines present joined by a
// line feed; empty without overrides. URLs are shown without user information and with query values and
// fragments redacted, whatever their scheme, so no credential reaches a log line or a report.
std::string overridesSummary();
// Whether a service override or a URL override is set.
bool hasOverrides();

// The text a URL shows in logs and reports: no user information, query values and a non-empty fragment
// replaced by "REDACTED".
std::string loggableDescription(const platform::Url& url);

}  // namespace Configuration

namespace FeatureFlags::DebugInfo {

// True while the current release channel comes before beta.
bool logsDebugMessages();

}  // namespace FeatureFlags::DebugInfo
