// The agent's side of error reporting: how the client is started (unless the bundle version is "1" or no
// endpoint is set), the launch scope, the map from log levels to report levels, the before-breadcrumb
// filter, the before-send hook that scrubs URLs and adds the application state, the key of the error
// throttle, and the URL scrubber.
// Threading: the functions are pure or touch only the client given to them (which serialises itself);
// AppStateSnapshot guards its fields with its lock.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "MenuBarApp/Logger/LoggerTypes.h"
#include "MenuBarApp/Logger/URLScrubber.h"
#include "Platform/foundation/PlatformError.h"
#include "Platform/foundation/reporting/ErrorReportClient.h"

namespace ErrorReporting {

namespace reporting = platform::reporting;

// The environment variable and the user default that name the service endpoint (the first set wins).
inline constexpr char kEndpointVariable[] = "VURIREV_ERROR_REPORTING_ENDPOINT";
inline constexpr char kEndpointDefaultsKey[] = "ErrorReportingEndpoint";

// default and info: info; debug: debug; error: error; fault: fatal; anything else: none.
reporting::Level errorReportLevel(LogLevel level);

// Keeps breadcrumbs at info, error and fatal level.
std::optional<reporting::Breadcrumb> beforeBreadcrumb(reporting::Breadcrumb breadcrumb);

// Tags "release.track", "has_overrides", context "configuration_overrides" when there are overrides,
// and "launch.suppress_app_bundle_mover".
void configureLaunchScope(reporting::Scope& scope, const std::string& releaseTrack);

// Why the client was not started, or nothing when it was.
struct StartOutcome {
    std::optional<std::string> notStartedLine;  // the info line to log
};
// Starts `client` with the agent's options and launch scope, unless the bundle version is "1" or no
// endpoint is set. `releaseTrack` is the current channel's raw value.
StartOutcome start(reporting::ErrorReportClient& client, const std::string& releaseTrack);

// The before-send hook: scrubURLs, then the application state as context "app_state" when there is one.
std::optional<reporting::Event> beforeSend(reporting::Event event);
// Every exception value, the message, breadcrumb messages and data, tag and context values scrubbed; the
// message is replaced only when scrubbing changed it.
void scrubURLs(reporting::Event& event);

}  // namespace ErrorReporting

// What the agent last showed, for error reports; nothing in the agent sets it yet.
class AppStateSnapshot {
  public:
    struct Fields {
        std::optional<std::string> lastPresentedWebApp;
    };

    static AppStateSnapshot& shared();

    void update(Fields fields);
    // Empty without a field, else {"last_presented_web_app": value}.
    std::map<std::string, std::string> currentContext() const;

  private:
    mutable std::mutex lock_;
    Fields fields_;
};

// The key of the logger's error throttle: the error, where it was logged and the caller's fingerprint.
struct ThrottledError {
    platform::PlatformError wrappedError;
    std::string location;
    std::optional<std::vector<std::string>> fingerprint;

    bool operator==(const ThrottledError& other) const;
};

struct ThrottledErrorHash {
    std::size_t operator()(const ThrottledError& key) const;
};
