// VoveveURLBuilder: the main application's deep links ("quolt-hybrid:///<path>") for the web applications
// that have one, the last-used link, and the link the agent opens for a launch: the mode's link with the
// given query items set (an empty list still sets an empty query, so the link ends in "?").
// Threading: any thread; lastUsedURL() is made once.
#pragma once

#include <optional>
#include <vector>

#include "MenuBarApp/Launch/LaunchMode.h"
#include "MenuBarApp/Logger/LoggerTypes.h"
#include "Platform/foundation/url/Url.h"
#include "Platform/foundation/url/UrlComponents.h"

struct VoveveURLBuilder {
    static constexpr char kScheme[] = "quolt-hybrid";
    static constexpr char kGlobalSettingsLink[] = "quolt-hybrid:///settings/global";

    // stacks, camera, creator, screenRecorder ("recorder"); absent for every other web application.
    static std::optional<platform::Url> buildURL(WebApp::WebAppType type);
    static const platform::Url& lastUsedURL();

    // The link a launch of `mode` opens with `queryItems` after the link's own. Absent when the mode has
    // no link or the link cannot be made; the reason is logged ("Failed to construct URL for <mode>." or
    // "Failed to reconstruct URL for <mode>.") as a line of the caller's (the model's launch).
    static std::optional<platform::Url> launchURL(const LaunchMode& mode,
                                                  const std::vector<platform::UrlQueryItem>& queryItems,
                                                  CallSite caller = CallSite::current());
};
